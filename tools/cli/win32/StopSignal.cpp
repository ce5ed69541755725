// Ctrl-C, Ctrl-Break and closing the console end a running command cleanly.
#include "StopSignal.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

namespace {

std::atomic<bool> g_bStopRequested{false};
std::atomic<bool> g_bExitAtOnce{false};
std::FILE* g_pNotice = stdout;
// Set at the first stop: it ends a wait at once.
HANDLE g_hStopEvent = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD nEvent) {
    switch (nEvent) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            // A second one, or one during a call that cannot be cut short, ends the process.
            if (g_bStopRequested.exchange(true) || g_bExitAtOnce) ExitProcess(130);
            std::fputs("stopping...\n", g_pNotice);
            std::fflush(g_pNotice);
            if (g_hStopEvent != nullptr) SetEvent(g_hStopEvent);
            // A close would end the process once this returns: give the
            // command a moment to stop the stream first.
            if (nEvent == CTRL_CLOSE_EVENT) Sleep(2000);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void InstallStopSignal() {
    if (g_hStopEvent == nullptr) g_hStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

void StopNoticeOnStderr() { g_pNotice = stderr; }

bool StopRequested() { return g_bStopRequested.load(); }

bool WaitForStopSignal(uint32_t nMs) {
    if (StopRequested()) return true;
    if (g_hStopEvent == nullptr) {
        Sleep(nMs);
    } else {
        WaitForSingleObject(g_hStopEvent, nMs);
    }
    return StopRequested();
}

void SetExitAtOnce(bool bAtOnce) { g_bExitAtOnce = bAtOnce; }

void EndByStopSignal() {
    std::fflush(stdout);
    std::fflush(stderr);
    ExitProcess(130);
}
