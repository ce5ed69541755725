#pragma once
// Threads and open descriptors (sockets on Windows) of this process.

int CountThreads();
// The thread count to come back to: taken after one thread has been started
// and joined, so helper threads a sanitizer starts with the first thread count too.
int BaselineThreadCount();
int CountDescriptors();
// Waits until the process has at most nThreads threads; false on timeout.
bool WaitForThreadCount(int nThreads, int nTimeoutMs = 10000);
