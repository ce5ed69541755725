#include "PeakWatch.h"

#include <pulse/context.h>
#include <pulse/stream.h>

#include <string>
#include <system_error>
#include <thread>

#include "platform/CaptureBackend.h"
#include "platform/Clock.h"
#include "platform/posix/PulseConnection.h"

namespace {

// Peaks per second: often enough that sound coming back shows within a
// moment, rarely enough to cost next to nothing.
constexpr uint32_t kPeakRate = 2;
constexpr uint32_t kSetupMs = 2000;
constexpr uint32_t kIdleWaitMs = 1000;

}  // namespace

// The server connection, driven by a thread of its own once the stream is up.
struct PeakWatch::Session {
    platform::PulseConnection connection;
    pa_stream* pStream = nullptr;
    std::atomic<uint32_t>* pLastSoundTick = nullptr;
    std::atomic<bool> bStop{false};
    std::thread thread;

    ~Session() {
        if (pStream != nullptr) {
            pa_stream_disconnect(pStream);
            pa_stream_unref(pStream);
        }
    }

    static void OnRead(pa_stream* pStream, size_t, void* pUser) {
        auto* pSession = static_cast<Session*>(pUser);
        const void* pData = nullptr;
        size_t nBytes = 0;
        while (pa_stream_peek(pStream, &pData, &nBytes) == 0 && nBytes > 0) {
            if (pData != nullptr) {
                const auto* pPeaks = static_cast<const float*>(pData);
                for (size_t i = 0; i < nBytes / sizeof(float); ++i) {
                    if (pPeaks[i] != 0.0f) *pSession->pLastSoundTick = platform::GetTickCount();
                }
            }
            pa_stream_drop(pStream);
        }
    }

    bool Open(const std::string& strSource) {
        if (!connection.Connect("velmorin sound watch", kSetupMs)) return false;
        pa_sample_spec sampleSpec{};
        sampleSpec.format = PA_SAMPLE_FLOAT32NE;
        sampleSpec.rate = kPeakRate;
        sampleSpec.channels = 1;
        pStream = pa_stream_new(connection.Context(), "sound watch", &sampleSpec, nullptr);
        if (pStream == nullptr) return false;
        pa_stream_set_read_callback(pStream, &Session::OnRead, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = sizeof(float);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(pStream, strSource.c_str(), &attr, flags) < 0) return false;
        pa_stream* const pConnecting = pStream;
        return connection.RunUntil([pConnecting] { return pa_stream_get_state(pConnecting) != PA_STREAM_CREATING; },
                                   kSetupMs) &&
               pa_stream_get_state(pStream) == PA_STREAM_READY;
    }

    void Run() {
        while (!bStop && connection.IsReady()) connection.Iterate(kIdleWaitMs);
    }
};

bool PeakWatch::Start(uint32_t uDeviceID, std::atomic<uint32_t>* pLastSoundTick) {
    Stop();
    std::string strSource;
    if (!platform::ActiveCaptureBackend().GetServerSourceName(uDeviceID, strSource)) return false;
    auto* pSession = new Session;
    pSession->pLastSoundTick = pLastSoundTick;
    if (!pSession->Open(strSource)) {
        delete pSession;
        return false;
    }
    try {
        pSession->thread = std::thread([pSession] { pSession->Run(); });
    } catch (const std::system_error&) {
        delete pSession;
        return false;
    }
    m_pSession = pSession;
    return true;
}

void PeakWatch::Stop() {
    Session* pSession = m_pSession;
    m_pSession = nullptr;
    if (pSession == nullptr) return;
    pSession->bStop = true;
    pSession->connection.Wake();
    if (pSession->thread.joinable()) pSession->thread.join();
    delete pSession;
}
