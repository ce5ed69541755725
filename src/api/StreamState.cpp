#include "api/StreamState.h"

#include <vector>

#include "api/StreamControl.h"
#include "platform/LogFile.h"
#include "platform/ProcessExit.h"

namespace {
constexpr int32_t kConnectTimeoutSeconds = 10;
}

// Constructed in this order at load, destroyed in reverse at unload. The
// status outlives the link, whose teardown may still record an error in it.
namespace {
platform::LibraryGlobal<StatusRecord> g_statusStorage;
platform::LibraryGlobal<AudioLink> g_audioLinkStorage(!platform::kLogOpensAtFirstStart);
platform::LibraryGlobal<std::string> g_serverIPStorage;
}  // namespace
AudioLink& g_AudioLink = g_audioLinkStorage.Get();
std::string& g_strServerIP = g_serverIPStorage.Get();
StatusRecord& g_Status = g_statusStorage.Get();
CapturePump g_CapturePump;

uint16_t g_wServerPort = 0;
int32_t g_nSampleRate = 0;
int32_t g_nChannels = 0;
int32_t g_nBitsPerSample = 0;
std::atomic<bool> g_bStreaming{false};
CaptureSource* g_pCurSource = nullptr;
std::recursive_mutex g_ReconnectLock;

namespace {

// Built after the globals above, so destroyed before them: a host that
// unloads the library or exits with a stream running (a host error: it must
// stop first) gets the stop here, before the objects the stream uses go; on
// POSIX its threads still run then. At a Windows process exit they are dead
// already: only the connection is ended. (A handler of atexit would not do:
// under some runtimes it outlives the library's unload.)
struct StreamEndAtUnload {
    StreamEndAtUnload() = default;
    StreamEndAtUnload(const StreamEndAtUnload&) = delete;
    StreamEndAtUnload& operator=(const StreamEndAtUnload&) = delete;
    ~StreamEndAtUnload() {
        if (platform::ProcessIsExiting()) {
            EndConnectionAtProcessExit();
            return;
        }
        try {
            RunStopSequence();
        } catch (...) {
        }
    }
} g_streamEndAtUnload;

}  // namespace

int32_t ConnectToProjector() {
    std::vector<uint16_t> vecPort{g_wServerPort};
    return g_AudioLink.OpenConnect(g_strServerIP.c_str(), vecPort, false, kConnectTimeoutSeconds);
}

// Needs the connection from ConnectToProjector. It also resets the sequence numbers, so the chunks
// after a reconnect count from 1 again.
int32_t AnnounceStream() { return g_AudioLink.SendStreamFormat(g_nSampleRate, g_nChannels, g_nBitsPerSample); }
