/*
 * Sums reported losses in a file-level atomic, because the report lambda captures nothing; each
 * new object restarts the sum at zero.
 */
#include "support/CaptureLossCount.h"

#include <atomic>

#include "platform/CaptureLoss.h"

namespace {

std::atomic<uint64_t> g_nLostMs{0};

}  // namespace

CaptureLossCount::CaptureLossCount() {
    g_nLostMs = 0;
    platform::SetCaptureLossReport([](uint32_t nMs) { g_nLostMs += nMs; });
}

CaptureLossCount::~CaptureLossCount() { platform::SetCaptureLossReport(nullptr); }

uint64_t CaptureLossCount::Ms() const { return g_nLostMs; }
