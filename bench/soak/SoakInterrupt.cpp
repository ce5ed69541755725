#include "SoakInterrupt.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

namespace {

volatile std::sig_atomic_t g_bInterrupted = 0;

void OnInterrupt(int) { g_bInterrupted = 1; }

}  // namespace

void WatchForInterrupt() { std::signal(SIGINT, OnInterrupt); }

bool SoakInterrupted() { return g_bInterrupted != 0; }

bool SoakSleep(unsigned int nMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    while (!SoakInterrupted()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(20)));
    }
    return false;
}
