#pragma once
// One record stream on a PulseAudio source, in exactly the format asked for.
// It runs on a connection of its own, driven by the calls: Read waits for the
// server's data with a time limit, so a stalled or vanished server costs one
// period, never a hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/CaptureBackend.h"
#include "platform/posix/PulseConnection.h"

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

private:
    bool Cork(bool bCork);
    // Drops the fragment being read and everything received but not read.
    void DiscardReceived();
    bool StreamReady() const;

    PulseConnection m_connection;
    pa_stream* m_pStream = nullptr;
    uint32_t m_nFrameBytes = 0;
    uint32_t m_nPeriodBytes = 0;
    uint32_t m_nWaitMs = 0;
    const uint8_t* m_pFragment = nullptr;  // peeked, not yet dropped
    size_t m_nFragmentBytes = 0;
    size_t m_nFragmentOffset = 0;
    bool m_bFragmentHeld = false;
    std::string m_strCarry;  // bytes of a frame begun in an earlier read
};

}  // namespace platform
