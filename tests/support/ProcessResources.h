#pragma once
// Threads and open descriptors of this process, from /proc/self.

int CountThreads();
int CountDescriptors();
// Waits until the process has at most nThreads threads; false on timeout.
bool WaitForThreadCount(int nThreads, int nTimeoutMs = 10000);
