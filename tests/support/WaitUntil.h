#pragma once
// Polls a condition until it holds or the time limit passes.
#include <chrono>
#include <thread>

template <typename Condition>
bool WaitUntil(Condition condition, int nTimeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
