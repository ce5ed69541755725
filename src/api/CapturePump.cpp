#include "api/CapturePump.h"

#include <mutex>
#include <vector>

#include "api/StreamState.h"

namespace {
constexpr int32_t kConnectTimeoutSeconds = 10;
}

void CapturePump::OnCapturedData(const char* pData, uint32_t nBytes) {
    if (g_AudioLink.SendAudioChunk(nBytes, pData) >= 0) return;
    if (!g_bStreaming) return;

    std::lock_guard<std::recursive_mutex> reconnectGuard(g_ReconnectLock);
    // A stop that began meanwhile has closed the connection and wants it closed.
    if (!g_bStreaming) return;
    g_AudioLink.CloseConnect();
    std::vector<uint16_t> vecPort{g_wServerPort};
    g_AudioLink.OpenConnect(g_strServerIP.c_str(), vecPort, false, kConnectTimeoutSeconds);
    g_AudioLink.SendStreamFormat(g_nSampleRate, g_nChannels, g_nBitsPerSample);
}
