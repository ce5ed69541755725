#include "api/StreamState.h"

// Constructed in this order at load, destroyed in reverse at unload.
AudioLink g_AudioLink;
std::string g_strServerIP;
CapturePump g_CapturePump;

uint16_t g_wServerPort = 0;
int32_t g_nSampleRate = 0;
int32_t g_nChannels = 0;
int32_t g_nBitsPerSample = 0;
std::atomic<bool> g_bStreaming{false};
WaveInDevice* g_pCurDevice = nullptr;
std::recursive_mutex g_ReconnectLock;
