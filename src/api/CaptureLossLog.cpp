/*
 * Turns each capture overrun reported by the platform layer into one log line and an entry in the
 * stream's status, once the callback is installed.
 */
#include "api/CaptureLossLog.h"

#include "api/StreamState.h"
#include "diag/LogWriter.h"
#include "platform/CaptureLoss.h"

namespace {

void LogCaptureLoss(uint32_t nLostMs) {
    VLOG(g_AudioLink.GetLogWriter(), LOG_NOTICE, "Capture overrun: %u ms of sound lost, the reader fell behind",
         static_cast<unsigned>(nLostMs));
    g_Status.CountCaptureLoss(nLostMs);
}

}  // namespace

void InstallCaptureLossLog() { platform::SetCaptureLossReport(&LogCaptureLoss); }
