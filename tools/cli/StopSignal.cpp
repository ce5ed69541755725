#include "StopSignal.h"

#include <csignal>

namespace {
volatile std::sig_atomic_t g_nStopRequested = 0;
void OnSignal(int) { g_nStopRequested = 1; }
}  // namespace

void InstallStopSignal() {
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
}

bool StopRequested() { return g_nStopRequested != 0; }
