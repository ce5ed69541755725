#include "api/CapturePump.h"

#include <mutex>

#include "api/PeakLevel.h"
#include "api/StreamState.h"
#include "diag/LogWriter.h"

void CapturePump::OnCapturedData(const char* pData, uint32_t nBytes) {
    g_Status.SetPeakLevel(PeakLevel(pData, nBytes, g_nBitsPerSample));
    if (g_AudioLink.SendAudioChunk(nBytes, pData) >= 0) return;
    if (!g_bStreaming) return;

    std::lock_guard<std::recursive_mutex> reconnectGuard(g_ReconnectLock);
    // A stop that began meanwhile has closed the connection and wants it closed.
    if (!g_bStreaming) return;
    g_Status.BeginOutage();
    g_AudioLink.CloseConnect();
    // A failure shows as the next buffer's failed send, which tries again.
    const bool bConnected = ConnectToProjector() >= 0;
    if (bConnected) g_Status.CountConnection();
    const bool bAnnounced = AnnounceStream() >= 0;
    if (bConnected && bAnnounced && g_bStreaming) g_Status.EndOutage();
}

void CapturePump::OnCaptureGone() {
    g_Status.BeginCaptureOutage();
    VLOG(g_AudioLink.GetLogWriter(), LOG_ERROR,
         "Capture device lost: its sound server or device went away; capture resumes when it returns");
}

void CapturePump::OnCaptureBack(uint32_t nGoneMs) {
    g_Status.EndCaptureOutage();
    VLOG(g_AudioLink.GetLogWriter(), LOG_NOTICE, "Capture device back: %u ms of sound lost while it was away",
         static_cast<unsigned>(nGoneMs));
}
