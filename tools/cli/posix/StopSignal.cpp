#include "StopSignal.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

// Signals reach any thread of the process, two at once on two threads, so
// every flag the handler reads is an atomic that needs no lock (a
// sig_atomic_t is safe only for a handler on the thread that writes it).
std::atomic<int> g_nStopSignals{0};
std::atomic<int> g_nFirstSignal{SIGINT};
std::atomic<bool> g_bExitAtOnce{false};
std::atomic<bool> g_bTerminal{false};         // a progress line may stand where the text goes
std::atomic<int> g_nNoticeFd{STDOUT_FILENO};  // where "stopping…" goes
// A pipe the handler writes one byte into at the first stop: it ends a wait at once.
int g_anWakePipe[2] = {-1, -1};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may use it");
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may use it");

void Say(const char* szText, size_t nBytes) {
    // Only what a signal handler may call.
    const ssize_t nWritten = write(g_nNoticeFd, szText, nBytes);
    (void)nWritten;
}

// Ends the process as the signal itself ends a program, at once: the parent
// sees which signal it was (a shell shows 130 for Ctrl-C).
[[noreturn]] void EndBySignal(int nSignal) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(nSignal, &fallback, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, nSignal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(nSignal);
    _exit(128 + nSignal);
}

void OnSignal(int nSignal) {
    const int nSignals = ++g_nStopSignals;
    if (nSignals == 1) g_nFirstSignal = nSignal;
    static const char kStopping[] = "stopping…\n";
    static const char kClearLine[] = "\r\033[K";
    if (nSignals == 1) {
        if (g_bTerminal) Say(kClearLine, sizeof kClearLine - 1);
        Say(kStopping, sizeof kStopping - 1);
        if (g_anWakePipe[1] >= 0) {
            const ssize_t nWritten = write(g_anWakePipe[1], "s", 1);
            (void)nWritten;
        }
    }
    if (nSignals > 1 || g_bExitAtOnce) EndBySignal(nSignal);
}

}  // namespace

void InstallStopSignal() {
    g_bTerminal = isatty(g_nNoticeFd) != 0;
    if (g_anWakePipe[0] < 0 && pipe2(g_anWakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_anWakePipe[0] = g_anWakePipe[1] = -1;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void StopNoticeOnStderr() { g_nNoticeFd = STDERR_FILENO; }

bool StopRequested() { return g_nStopSignals.load() != 0; }

bool WaitForStopSignal(uint32_t nMs) {
    if (StopRequested()) return true;
    if (g_anWakePipe[0] < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(nMs));
        return StopRequested();
    }
    // The byte stays in the pipe: every later wait ends at once too.
    pollfd wake{g_anWakePipe[0], POLLIN, 0};
    const int nReady = poll(&wake, 1, static_cast<int>(nMs));
    (void)nReady;  // an interrupted or failed wait ends early; the flag tells
    return StopRequested();
}

void SetExitAtOnce(bool bAtOnce) { g_bExitAtOnce = bAtOnce; }

void EndByStopSignal() {
    std::fflush(stdout);
    std::fflush(stderr);
    EndBySignal(g_nFirstSignal.load());
}
