#pragma once
// Ctrl-C (SIGINT) and SIGTERM end a running command: the first asks it to stop
// cleanly, and prints "stopping…" at once; a second one, or the first while a
// call that cannot be cut short is under way (SetExitAtOnce), ends the
// process at once by that signal (exit code 130 for Ctrl-C in a shell).

void InstallStopSignal();
bool StopRequested();
// While set, a stop signal ends the process at once.
void SetExitAtOnce(bool bAtOnce);
