/*
 * SIGINT sets a process-wide flag that stays set, and sleeping loops look at it to end early.
 * WatchForInterrupt has to run first, or the signal keeps its previous handling.
 */
#include "SoakInterrupt.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace {

// The handler may run on any thread of the process: an atomic without a lock.
std::atomic<bool> g_bInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may use it");

void OnInterrupt(int) { g_bInterrupted = true; }

}  // namespace

void WatchForInterrupt() { std::signal(SIGINT, OnInterrupt); }

bool SoakInterrupted() { return g_bInterrupted; }

bool SoakSleep(unsigned int nMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    while (!SoakInterrupted()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return true;
        // Short slices bound how long an interrupt goes unseen: 50 ms becomes about 20, 20 and 10.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(20)));
    }
    return false;
}
