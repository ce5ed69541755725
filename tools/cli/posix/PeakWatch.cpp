/*
 * Listens to one PulseAudio source through a mono float stream that carries peaks rather than
 * sound, and stamps the caller's atomic with the tick of the latest non-zero peak. Start builds a
 * Session and waits until its stream is ready. After that OnRead runs only while Poll dispatches
 * the connection, so without regular polls the tick grows stale even while sound plays.
 */
#include "PeakWatch.h"

#include <pulse/context.h>
#include <pulse/stream.h>

#include <string>

#include "platform/Clock.h"
#include "platform/posix/PulseConnection.h"

namespace {

// Peaks per second, the least the server gives: the silence warning waits
// seconds, and sound coming back shows within a second.
constexpr uint32_t kPeakRate = 1;
constexpr uint32_t kSetupMs = 2000;

}  // namespace

// The server connection, driven by the caller's Poll once the stream is up.
struct PeakWatch::Session {
    platform::PulseConnection connection;
    pa_stream* pStream = nullptr;
    std::atomic<uint32_t>* pLastSoundTick = nullptr;

    // The body runs before the members are destroyed, so the stream is let go while its connection
    // still exists.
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
        // A null pointer with a non-zero size is a hole in the stream: it holds no peaks but must
        // still be dropped, or the next peek would return it again. Size zero means an empty
        // buffer, which must not be dropped.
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
        // One float per fragment: at one peak per second, 4 bytes arrive each second instead of a
        // larger batch late.
        attr.fragsize = sizeof(float);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(pStream, strSource.c_str(), &attr, flags) < 0) return false;
        pa_stream* const pConnecting = pStream;
        // A failed stream also leaves the CREATING state, so the wait's success alone doesn't
        // prove that the stream is ready.
        return connection.RunUntil([pConnecting] { return pa_stream_get_state(pConnecting) != PA_STREAM_CREATING; },
                                   kSetupMs) &&
               pa_stream_get_state(pStream) == PA_STREAM_READY;
    }
};

// The atomic must outlive the session, which keeps only its address. On failure no session
// remains, the earlier one included.
bool PeakWatch::Start(const std::string& strSource, std::atomic<uint32_t>* pLastSoundTick) {
    Stop();
    if (strSource.empty()) return false;
    auto* pSession = new Session;
    pSession->pLastSoundTick = pLastSoundTick;
    if (!pSession->Open(strSource)) {
        delete pSession;
        return false;
    }
    m_pSession = pSession;
    return true;
}

void PeakWatch::Poll() {
    // A server that went away sends no more peaks: the silence shows as such.
    if (m_pSession != nullptr && m_pSession->connection.IsReady()) m_pSession->connection.DispatchReady();
}

void PeakWatch::Stop() {
    delete m_pSession;
    m_pSession = nullptr;
}
