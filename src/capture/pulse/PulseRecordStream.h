#pragma once
// One record stream on a PulseAudio source, in exactly the format asked for.
// It runs on a connection of its own, driven by the calls: Read waits for the
// server's data with a time limit, so a stalled or vanished server costs one
// period, never a hang.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "capture/ReadStream.h"
#include "platform/posix/PulseConnection.h"
#include "platform/posix/RecordOverflowMeter.h"

struct pa_stream;

class PulseRecordStream : public ReadStream {
public:
    PulseRecordStream() = default;
    ~PulseRecordStream() override;
    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

    // Connects a corked record stream to the source, its period following
    // buffers of nBufferBytes (one wake-up per buffer, within bounds),
    // waiting at most nTimeoutMs for the server.
    CaptureFailure Open(const std::string& strSource, const CaptureFormat& format, uint32_t nBufferBytes,
                        uint32_t nTimeoutMs);

    CaptureFailure Start() override;
    void Halt() override;
    int32_t Read(char* pData, uint32_t nBytes) override;
    void InterruptRead() override;
    uint64_t DropBacklog() override;

private:
    bool Cork(bool bCork);
    // Drops what the server holds and what was received but not read.
    void Flush();
    // Drops the fragment being read and everything received but not read.
    void DiscardReceived();
    bool StreamReady() const;
    // The period for buffers of nBufferBytes, in whole frames.
    uint32_t PeriodBytes(uint32_t nBufferBytes) const;

    platform::PulseConnection m_connection;
    pa_stream* m_pStream = nullptr;
    uint32_t m_nFrameBytes = 0;
    uint32_t m_nPeriodBytes = 0;
    uint32_t m_nWaitMs = 0;
    uint32_t m_nBytesPerSecond = 0;
    std::atomic<bool> m_bInterrupted{false};
    const uint8_t* m_pFragment = nullptr;  // peeked, not yet dropped
    size_t m_nFragmentBytes = 0;
    size_t m_nFragmentOffset = 0;
    bool m_bFragmentHeld = false;
    std::string m_strCarry;  // bytes of a frame begun in an earlier read
    uint32_t m_nRate = 0;
    platform::RecordOverflowMeter m_overflowMeter;  // used by the reads only
    bool m_bWaitedForSource = false;                // the last read waited, and no data came since
    bool m_bHaltDue = false;                        // halted and not started since
};
