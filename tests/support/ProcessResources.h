#pragma once
// Threads, open descriptors (sockets on Windows) and resident memory of this process.
#include <cstdint>

// Threads that can still run code: one that was joined counts no more, even
// while the kernel still lists it for a moment.
int CountThreads();
// The thread count to come back to: taken after one thread has been started
// and joined, so helper threads a sanitizer starts with the first thread count too.
int BaselineThreadCount();
int CountDescriptors();
// Waits until the process has at most nThreads threads; false on timeout.
bool WaitForThreadCount(int nThreads, int nTimeoutMs = 10000);
// Resident set size in bytes, 0 when unknown.
int64_t ResidentBytes();
