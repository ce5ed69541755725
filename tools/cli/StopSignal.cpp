/*
 * Counts SIGINT and SIGTERM in a flag that the command's loop reads through StopRequested. The
 * handler shares nothing but sig_atomic_t variables with the rest of the program.
 */
#include "StopSignal.h"

#include <unistd.h>

#include <csignal>

namespace {

volatile std::sig_atomic_t g_nStopSignals = 0;
volatile std::sig_atomic_t g_bExitAtOnce = 0;
volatile std::sig_atomic_t g_bTerminal = 0;  // a progress line may stand where the text goes

void Say(const char* szText, size_t nBytes) {
    // Only what a signal handler may call.
    const ssize_t nWritten = write(STDOUT_FILENO, szText, nBytes);
    (void)nWritten;
}

void OnSignal(int nSignal) {
    g_nStopSignals = g_nStopSignals + 1;
    static const char kStopping[] = "stopping…\n";
    static const char kClearLine[] = "\r\033[K";
    if (g_nStopSignals == 1) {
        if (g_bTerminal) Say(kClearLine, sizeof kClearLine - 1);
        Say(kStopping, sizeof kStopping - 1);
    }
    // _exit runs no destructors and flushes no stdio buffers, which a handler must not do; SIGINT
    // gives 128 + 2 = 130.
    if (g_nStopSignals > 1 || g_bExitAtOnce) _exit(128 + nSignal);
}

}  // namespace

void InstallStopSignal() {
    // Found out before the handlers are installed, so that OnSignal only reads a flag.
    g_bTerminal = isatty(STDOUT_FILENO) ? 1 : 0;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() { return g_nStopSignals != 0; }

void SetExitAtOnce(bool bAtOnce) { g_bExitAtOnce = bAtOnce ? 1 : 0; }
