#pragma once
// Ctrl-C (SIGINT) during a soak: the measurement under way ends early and reports.
void WatchForInterrupt();
bool SoakInterrupted();
// Sleeps nMs, in slices, unless interrupted; false when interrupted.
bool SoakSleep(unsigned int nMs);
