#pragma once
// What the process holds now: open descriptors and running threads.

// Entries of /proc/self/fd (the listing's own descriptor counted alike each time).
int CountOpenDescriptors();
// Entries of /proc/self/task (helper threads of the runtime included from the first call on).
int CountThreads();
