// Ctrl-C, Ctrl-Break and closing the console end a running command cleanly.
#include "StopSignal.h"

#include <windows.h>

namespace {

std::atomic<bool> g_bStopRequested{false};

BOOL WINAPI OnConsoleEvent(DWORD nEvent) {
    switch (nEvent) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            g_bStopRequested = true;
            // A close would end the process once this returns: give the
            // command a moment to stop the stream first.
            if (nEvent == CTRL_CLOSE_EVENT) Sleep(2000);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void InstallStopSignal() { SetConsoleCtrlHandler(&OnConsoleEvent, TRUE); }

bool StopRequested() { return g_bStopRequested.load(); }
