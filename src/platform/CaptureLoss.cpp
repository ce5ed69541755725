/*
 * Converts lost frames to milliseconds and passes them to one process-wide, replaceable callback.
 */
#include "platform/CaptureLoss.h"

#include <algorithm>
#include <atomic>

namespace platform {

namespace {
std::atomic<CaptureLossReport> g_pCaptureLossReport{nullptr};
}  // namespace

void SetCaptureLossReport(CaptureLossReport pReport) { g_pCaptureLossReport = pReport; }

void ReportCaptureLoss(uint64_t nLostFrames, uint32_t nSamplesPerSec) {
    // Read once, so the pointer tested is the one called even if another thread replaces it.
    const CaptureLossReport pReport = g_pCaptureLossReport;
    if (pReport == nullptr || nLostFrames == 0 || nSamplesPerSec == 0) return;
    // Adding half the rate rounds to nearest; 10 frames at 44100 give 0, which the clamp raises to
    // 1.
    const uint64_t nMs = (nLostFrames * 1000 + nSamplesPerSec / 2) / nSamplesPerSec;
    pReport(static_cast<uint32_t>(std::clamp<uint64_t>(nMs, 1, UINT32_MAX)));
}

}  // namespace platform
