// The library's exported entry points.
