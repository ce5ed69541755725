/*
 * Records from a PulseAudio source through calls that wait. Open connects and sets up a paused
 * stream, Start lets it run, and Read copies out what arrived, at most a period at a time. Between
 * reads the object may hold a fragment that is peeked but not yet dropped, and the bytes of an
 * incomplete frame in m_strCarry; DiscardReceived clears both. The overflow meter is told of what
 * is received and of the waits, and what it finds missing is reported as capture loss.
 */
#include "capture/pulse/PulseRecordStream.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "audio_link/PcmSample.h"
#include "capture/CaptureFailures.h"
#include "platform/CaptureLoss.h"
#include "platform/Clock.h"

using platform::GetTickCount;
using platform::MsSince;
using platform::ReportCaptureLoss;

namespace {

constexpr uint32_t kOperationMs = 2000;
// One read delivers at most a period; the period follows the capture buffers
// (one wake-up per buffer), within these bounds.
constexpr uint64_t kMinPeriodMicroseconds = 20000;
constexpr uint64_t kMaxPeriodMicroseconds = 250000;
// What the server holds while nobody reads: a reader starved this long loses
// nothing. It costs memory, not latency: a reader that keeps up is handed
// each fragment as it comes.
constexpr uint64_t kBufferMicroseconds = 2000000;
// A wait for the source at least this long means the reader had caught up.
constexpr uint32_t kCaughtUpWaitUs = 2000;

uint64_t NowUs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

bool SampleFormatFor(uint32_t nBits, pa_sample_format_t& sampleFormat) {
    // PA_SAMPLE_S24LE is the packed kind, with 3 bytes to a sample.
    static const pa_sample_format_t kFormats[4] = {PA_SAMPLE_U8, PA_SAMPLE_S16LE, PA_SAMPLE_S24LE, PA_SAMPLE_S32LE};
    return pcm_sample::ForBits(nBits, kFormats, sampleFormat);
}

CaptureFailure FailureForError(int nError) {
    switch (nError) {
        case PA_ERR_NOENTITY:
            return capture_failure::kNoSuchDevice;
        case PA_ERR_INVALID:
        case PA_ERR_NOTSUPPORTED:
            return capture_failure::kFormatRefused;
        default:
            return capture_failure::kDeviceFailed;
    }
}

}  // namespace

// The members are destroyed after this body, so the connection is still there while the stream is
// disconnected. This also releases a stream whose Open failed halfway.
PulseRecordStream::~PulseRecordStream() {
    if (m_pStream != nullptr) {
        pa_stream_disconnect(m_pStream);
        pa_stream_unref(m_pStream);
    }
}

CaptureFailure PulseRecordStream::Open(const std::string& strSource, const CaptureFormat& format, uint32_t nBufferBytes,
                                       uint32_t nTimeoutMs) {
    pa_sample_spec sampleSpec{};
    if (!SampleFormatFor(format.nBitsPerSample, sampleSpec.format)) return capture_failure::kFormatRefused;
    sampleSpec.rate = format.nSamplesPerSec;
    sampleSpec.channels = static_cast<uint8_t>(format.nChannels);
    // The count is checked at its full width because the cast above keeps only 8 bits: 258
    // channels would turn into 2 and pass as valid.
    if (format.nChannels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&sampleSpec))
        return capture_failure::kFormatRefused;
    pa_channel_map map;
    // The extending variant gives auxiliary positions to channels for which the default map has
    // none.
    if (pa_channel_map_init_extend(&map, sampleSpec.channels, PA_CHANNEL_MAP_DEFAULT) == nullptr)
        return capture_failure::kFormatRefused;
    if (!m_connection.Connect("Velmorin capture", nTimeoutMs)) return capture_failure::kNoServer;

    m_pStream = pa_stream_new(m_connection.Context(), "Velmorin capture", &sampleSpec, &map);
    if (m_pStream == nullptr) return FailureForError(pa_context_errno(m_connection.Context()));
    m_nFrameBytes = static_cast<uint32_t>(pa_frame_size(&sampleSpec));
    m_nBytesPerSecond = static_cast<uint32_t>(pa_bytes_per_second(&sampleSpec));
    m_nRate = sampleSpec.rate;
    m_overflowMeter = platform::RecordOverflowMeter(m_nRate, kBufferMicroseconds);
    // PeriodBytes needs the frame size and the byte rate set above.
    m_nPeriodBytes = PeriodBytes(nBufferBytes);
    // Two periods and 20 ms: at 192000 bytes a second, a period of 19200 bytes is 100 ms and the
    // wait 220 ms.
    m_nWaitMs = static_cast<uint32_t>(2 * static_cast<uint64_t>(m_nPeriodBytes) * 1000 / m_nBytesPerSecond + 20);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(pa_usec_to_bytes(kBufferMicroseconds, &sampleSpec));
    attr.fragsize = m_nPeriodBytes;
    // These three matter to playback only; -1 leaves them to the server.
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    // Corked, the stream delivers nothing until Start.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(m_pStream, strSource.c_str(), &attr, flags) < 0) {
        return FailureForError(pa_context_errno(m_connection.Context()));
    }
    pa_stream* const pStream = m_pStream;
    // The wait ends when the stream is ready or has failed, not only on success.
    const bool bReady = m_connection.RunUntil(
        [pStream] {
            return !PA_STREAM_IS_GOOD(pa_stream_get_state(pStream)) || pa_stream_get_state(pStream) == PA_STREAM_READY;
        },
        nTimeoutMs);
    if (!bReady || pa_stream_get_state(m_pStream) != PA_STREAM_READY) {
        // A stream that failed within the time has an error to translate; after a timeout there is
        // none to read, so the device counts as failed.
        return bReady ? FailureForError(pa_context_errno(m_connection.Context())) : capture_failure::kDeviceFailed;
    }
    return nullptr;
}

bool PulseRecordStream::StreamReady() const {
    return m_pStream != nullptr && m_connection.IsReady() && pa_stream_get_state(m_pStream) == PA_STREAM_READY;
}

bool PulseRecordStream::Cork(bool bCork) {
    if (!StreamReady()) return false;
    pa_operation* pOperation = pa_stream_cork(m_pStream, bCork ? 1 : 0, nullptr, nullptr);
    if (pOperation == nullptr) return false;
    const bool bDone =
        m_connection.RunUntil([pOperation] { return pa_operation_get_state(pOperation) != PA_OPERATION_RUNNING; },
                              kOperationMs);
    // Our reference is given back after a timeout as well.
    pa_operation_unref(pOperation);
    return bDone;
}

void PulseRecordStream::DiscardReceived() {
    m_strCarry.clear();
    // The held fragment goes first: without the drop, pa_stream_peek would return the same one
    // again.
    if (m_bFragmentHeld) pa_stream_drop(m_pStream);
    m_bFragmentHeld = false;
    m_pFragment = nullptr;
    if (!StreamReady()) return;
    // A hole comes as null data with a size above 0 and is dropped like sound. Size 0 means
    // nothing is left, and then pa_stream_drop must not be called.
    const void* pData = nullptr;
    size_t nBytes = 0;
    while (pa_stream_peek(m_pStream, &pData, &nBytes) == 0 && nBytes > 0) pa_stream_drop(m_pStream);
}

uint32_t PulseRecordStream::PeriodBytes(uint32_t nBufferBytes) const {
    // One wake-up per buffer, within the bounds.
    const uint64_t nMin = static_cast<uint64_t>(m_nBytesPerSecond) * kMinPeriodMicroseconds / 1000000;
    const uint64_t nMax = static_cast<uint64_t>(m_nBytesPerSecond) * kMaxPeriodMicroseconds / 1000000;
    // At 192000 bytes a second the bounds are 3840 and 48000 bytes. A buffer of 1000 bytes gives a
    // period of 3840, and one of 19201 is cut to 19200 for 4-byte frames.
    const uint64_t nPeriod = std::clamp<uint64_t>(nBufferBytes, nMin, nMax) / m_nFrameBytes * m_nFrameBytes;
    // At a very low rate the bounds may lie below one frame and the rounding gives 0, with which
    // Read would never deliver anything.
    return static_cast<uint32_t>(std::max<uint64_t>(nPeriod, m_nFrameBytes));
}

CaptureFailure PulseRecordStream::Start() {
    m_bInterrupted = false;
    // A halted stream was never corked, so what arrived since then is thrown away before recording
    // goes on.
    if (m_bHaltDue) {
        m_bHaltDue = false;
        Flush();
    }
    if (!Cork(false)) return capture_failure::kDeviceFailed;
    m_overflowMeter.Restart(NowUs());
    m_bWaitedForSource = false;
    return nullptr;
}

void PulseRecordStream::InterruptRead() {
    // Set before the wake-up, so that a Read woken by it finds the flag. It stays set until the
    // next Start, and reads until then return 0.
    m_bInterrupted = true;
    m_connection.Wake();
}

uint64_t PulseRecordStream::DropBacklog() {
    // Dispatching may change the stream's state, hence the second check.
    if (!StreamReady() || !m_connection.DispatchReady() || !StreamReady()) return 0;
    const size_t nReadable = pa_stream_readable_size(m_pStream);
    if (nReadable == static_cast<size_t>(-1)) return 0;
    // A fragment being read still counts in full there, and the meter has
    // counted it when it was peeked.
    const size_t nHeld = m_bFragmentHeld ? std::min(nReadable, m_nFragmentBytes) : 0;
    const size_t nRead = m_bFragmentHeld ? std::min(nReadable, m_nFragmentOffset) : 0;
    // With 4-byte frames, 19200 bytes readable and a held fragment of 9600 of which 4800 are read,
    // 14400 bytes or 3600 frames are dropped. The meter is told of 2400 only, the part not yet
    // peeked.
    const uint64_t nFrames = (nReadable - nRead + m_strCarry.size()) / m_nFrameBytes;
    // Taken in as far as the meter is concerned: dropped here, not by the server.
    m_overflowMeter.Received((nReadable - nHeld) / m_nFrameBytes);
    DiscardReceived();
    return nFrames;
}

void PulseRecordStream::Halt() {
    // Nothing reads until the next start, which flushes what came meanwhile.
    // Corking and flushing here would cost a stop that closes the stream next
    // (as every stop of the recorder does) two round trips to the server.
    m_bHaltDue = true;
}

void PulseRecordStream::Flush() {
    if (StreamReady()) {
        if (pa_operation* pOperation = pa_stream_flush(m_pStream, nullptr, nullptr)) {
            m_connection.RunUntil([pOperation] { return pa_operation_get_state(pOperation) != PA_OPERATION_RUNNING; },
                                  kOperationMs);
            pa_operation_unref(pOperation);
        }
    }
    // Comes after the server's flush, so fragments that arrived while it ran go too. It also runs
    // when the flush failed or timed out.
    DiscardReceived();
}

// Returns the bytes of whole frames copied, 0 when none came in time or the read was interrupted,
// and -1 when the stream or its connection failed.
int32_t PulseRecordStream::Read(char* pData, uint32_t nBytes) {
    const uint32_t nWanted = std::min(nBytes / m_nFrameBytes * m_nFrameBytes, m_nPeriodBytes);
    if (nWanted == 0) return 0;
    // The carry is always shorter than a frame and nWanted is at least one, so all of it fits.
    size_t nHave = std::min<size_t>(m_strCarry.size(), nWanted);
    std::memcpy(pData, m_strCarry.data(), nHave);
    m_strCarry.erase(0, nHave);
    const uint32_t nStart = GetTickCount();
    while (nHave < nWanted && !m_bInterrupted) {
        if (!StreamReady()) return -1;
        if (!m_bFragmentHeld) {
            const void* pPeeked = nullptr;
            size_t nPeeked = 0;
            if (pa_stream_peek(m_pStream, &pPeeked, &nPeeked) < 0) return -1;
            if (nPeeked == 0) {
                // Nothing more has arrived: hand over the whole frames there are.
                if (nHave >= m_nFrameBytes) break;
                // Measured from the start of the call, so several short waits together stay within
                // m_nWaitMs. Part of a frame alone does not end the wait early.
                const uint32_t nElapsed = MsSince(nStart);
                if (nElapsed >= m_nWaitMs) break;
                const uint64_t nWaitFromUs = NowUs();
                if (!m_connection.Iterate(m_nWaitMs - nElapsed)) return -1;
                const uint64_t nWaitedUntilUs = NowUs();
                if (nWaitedUntilUs - nWaitFromUs >= kCaughtUpWaitUs) {
                    // Caught up: the data that comes next is the source's newest.
                    m_overflowMeter.Waited(nWaitedUntilUs, false);
                    m_bWaitedForSource = true;
                }
                continue;
            }
            // The first data after a long wait closes the measurement, before the meter counts the
            // fragment itself.
            if (m_bWaitedForSource) {
                m_bWaitedForSource = false;
                ReportCaptureLoss(m_overflowMeter.Waited(NowUs(), true), m_nRate);
            }
            if (pPeeked == nullptr) {
                // A hole: audio the server lost.
                m_overflowMeter.Received(nPeeked / m_nFrameBytes);
                ReportCaptureLoss(nPeeked / m_nFrameBytes, m_nRate);
                pa_stream_drop(m_pStream);
                continue;
            }
            m_overflowMeter.Received(nPeeked / m_nFrameBytes);
            m_pFragment = static_cast<const uint8_t*>(pPeeked);
            m_nFragmentBytes = nPeeked;
            m_nFragmentOffset = 0;
            m_bFragmentHeld = true;
        }
        // If 4000 bytes are wanted from a fragment of 9600, the other 5600 stay held for the next
        // call.
        const size_t nCopy = std::min(m_nFragmentBytes - m_nFragmentOffset, nWanted - nHave);
        std::memcpy(pData + nHave, m_pFragment + m_nFragmentOffset, nCopy);
        nHave += nCopy;
        m_nFragmentOffset += nCopy;
        // The fragment's memory belongs to the stream and is valid only until the drop, so it is
        // dropped once fully copied.
        if (m_nFragmentOffset == m_nFragmentBytes) {
            pa_stream_drop(m_pStream);
            m_bFragmentHeld = false;
            m_pFragment = nullptr;
        }
    }
    const size_t nWhole = nHave / m_nFrameBytes * m_nFrameBytes;
    // With 4-byte frames, 4802 bytes return 4800 and keep 2, which the next call puts in front of
    // its data.
    m_strCarry.insert(0, pData + nWhole, nHave - nWhole);
    return static_cast<int32_t>(nWhole);
}
