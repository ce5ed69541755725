#pragma once
// Many starts and stops of one recorder, with the threads and descriptors of
// the process counted before and after.

constexpr int kCaptureCycles = 200;

// Starts and stops device 0 nCycles times; every tenth run waits for audio first.
// Fails the test when a start fails or a thread or descriptor stays behind.
void RunCaptureCycles(int nCycles = kCaptureCycles);
