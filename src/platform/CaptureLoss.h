#pragma once
// Sound a capture device lost because its reader fell behind: a stream's
// buffer overflowed, or no buffer was queued to take what came in. The layer
// that writes the log installs the report; with none installed, a loss is
// counted nowhere. Reports come from capture threads.
#include <cstdint>

namespace platform {

using CaptureLossReport = void (*)(uint32_t nLostMs);

// nullptr removes the report.
void SetCaptureLossReport(CaptureLossReport pReport);
// Reports nLostFrames of a stream at nSamplesPerSec, rounded to milliseconds
// (at least 1); nothing for 0 frames.
void ReportCaptureLoss(uint64_t nLostFrames, uint32_t nSamplesPerSec);

}  // namespace platform
