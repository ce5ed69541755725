#include "api/StreamState.h"

#include <vector>

#include "platform/LogFile.h"
#include "platform/ProcessExit.h"

namespace {
constexpr int32_t kConnectTimeoutSeconds = 10;
}

// Constructed in this order at load, destroyed in reverse at unload.
namespace {
platform::LibraryGlobal<AudioLink> g_audioLinkStorage(!platform::kLogOpensAtFirstStart);
platform::LibraryGlobal<std::string> g_serverIPStorage;
}  // namespace
AudioLink& g_AudioLink = g_audioLinkStorage.Get();
std::string& g_strServerIP = g_serverIPStorage.Get();
CapturePump g_CapturePump;

uint16_t g_wServerPort = 0;
int32_t g_nSampleRate = 0;
int32_t g_nChannels = 0;
int32_t g_nBitsPerSample = 0;
std::atomic<bool> g_bStreaming{false};
WaveInDevice* g_pCurDevice = nullptr;
std::recursive_mutex g_ReconnectLock;

int32_t ConnectToProjector() {
    std::vector<uint16_t> vecPort{g_wServerPort};
    return g_AudioLink.OpenConnect(g_strServerIP.c_str(), vecPort, false, kConnectTimeoutSeconds);
}

int32_t AnnounceStream() { return g_AudioLink.SendStreamFormat(g_nSampleRate, g_nChannels, g_nBitsPerSample); }
