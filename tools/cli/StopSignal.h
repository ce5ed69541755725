#pragma once
// Ctrl-C (SIGINT) and SIGTERM end a running command: the first asks it to stop
// cleanly, and prints "stopping…" at once; a second one, or the first while a
// call that cannot be cut short is under way (SetExitAtOnce), ends the
// process at once by that signal (exit code 130 for Ctrl-C in a shell).
#include <cstdint>

void InstallStopSignal();
// "stopping…" goes to standard error instead of standard output (which carries JSON).
void StopNoticeOnStderr();
bool StopRequested();
// Waits up to nMs, less when a stop is asked for (at once, from the signal);
// true when one is asked for. Before InstallStopSignal it only sleeps.
bool WaitForStopSignal(uint32_t nMs);
// While set, a stop signal ends the process at once.
void SetExitAtOnce(bool bAtOnce);
// After the clean stop a signal asked for, and the summary: ends the process
// by that signal, so that its parent sees how it ended (a shell shows 130
// after Ctrl-C, 143 after SIGTERM; a service manager sees a clean stop). On
// Windows it exits with 130.
[[noreturn]] void EndByStopSignal();
