#pragma once
// One record stream on a PulseAudio source, in exactly the format asked for.
// It runs on a connection of its own, driven by the calls: Read waits for the
// server's data with a time limit, so a stalled or vanished server costs one
// period, never a hang.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/CaptureBackend.h"
#include "platform/posix/PulseConnection.h"
#include "platform/posix/RecordOverflowMeter.h"

struct pa_stream;

namespace platform {

class PulseCaptureStream : public CaptureStream {
public:
    PulseCaptureStream() = default;
    ~PulseCaptureStream() override;
    PulseCaptureStream(const PulseCaptureStream&) = delete;
    PulseCaptureStream& operator=(const PulseCaptureStream&) = delete;

    // Connects a corked record stream to the source. MMSYSERR_NOERROR, or
    // WAVERR_BADFORMAT (format not taken), MMSYSERR_BADDEVICEID (no such
    // source) or MMSYSERR_NODRIVER (no server).
    MMRESULT Open(const std::string& strSource, const WAVEFORMATEX& format);

    MMRESULT Start() override;
    void Halt() override;
    int32_t Read(char* pData, uint32_t nBytes) override;
    void InterruptRead() override;
    uint32_t ReadyBytes() override;
    // The first buffer queued before the first start sets the period, so the
    // server wakes the capture thread about once per buffer.
    MMRESULT Queue(WAVEHDR& hdr) override;

private:
    bool Cork(bool bCork);
    // Drops what the server holds and what was received but not read.
    void Flush();
    // Drops the fragment being read and everything received but not read.
    void DiscardReceived();
    bool StreamReady() const;
    // Asks the server for fragments of nPeriodBytes; the wait of a read follows.
    bool SetPeriod(uint32_t nPeriodBytes);

    PulseConnection m_connection;
    pa_stream* m_pStream = nullptr;
    uint32_t m_nFrameBytes = 0;
    uint32_t m_nPeriodBytes = 0;
    uint32_t m_nWaitMs = 0;
    uint32_t m_nBytesPerSecond = 0;
    std::mutex m_periodLock;
    bool m_bPeriodChosen = false;  // under m_periodLock; set by the first Queue or Start
    std::atomic<bool> m_bInterrupted{false};
    const uint8_t* m_pFragment = nullptr;  // peeked, not yet dropped
    size_t m_nFragmentBytes = 0;
    size_t m_nFragmentOffset = 0;
    bool m_bFragmentHeld = false;
    std::string m_strCarry;  // bytes of a frame begun in an earlier read
    uint32_t m_nRate = 0;
    RecordOverflowMeter m_overflowMeter;  // used by the reads only
    bool m_bWaitedForSource = false;      // the last read waited, and no data came since
    bool m_bHaltDue = false;              // halted and not started since
};

}  // namespace platform
