#pragma once
// The library's global stream state: one of each per loaded library.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "api/CapturePump.h"
#include "api/StatusRecord.h"
#include "audio_link/AudioLink.h"

class CaptureSource;

// In storage that a process exit leaves alone (platform/ProcessExit.h): the
// threads that use them may have been killed inside them.
extern AudioLink& g_AudioLink;
extern std::string& g_strServerIP;
extern CapturePump g_CapturePump;
extern StatusRecord& g_Status;
extern uint16_t g_wServerPort;
extern int32_t g_nSampleRate;
extern int32_t g_nChannels;
extern int32_t g_nBitsPerSample;
extern std::atomic<bool> g_bStreaming;
extern CaptureSource* g_pCurSource;  // the source of the latest start

// Connects g_AudioLink to the stored projector address and port within the
// connect limit, with a dispatcher thread: OpenConnect's result.
int32_t ConnectToProjector();
// Announces the stored format on the connection: SendStreamFormat's result.
int32_t AnnounceStream();

// Held by a reconnect of the pump for its whole run; a stop sequence takes it
// after clearing g_bStreaming, so no connection a reconnect opens outlives the stop.
extern std::recursive_mutex g_ReconnectLock;
