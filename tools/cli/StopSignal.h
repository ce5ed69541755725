#pragma once
// Ctrl-C ends a running command cleanly instead of killing the process.
#include <atomic>

void InstallStopSignal();
bool StopRequested();
