#pragma once
// Finds the sound a record stream lost because its reader fell behind
// longer than the server's buffer holds, where the server gives no notice
// of it: the frames received are compared with the frames the source's rate
// gives for the time since the start. That difference (the latency) stays
// the same while nothing is lost; a loss raises it for good. It is read
// only when the reader has caught up (it waited for the source and data
// came), and a rise counts as a loss only after the reader went longer
// than the buffer holds without catching up (a stall), and only once five
// such readings in a row agree (a backlog still in transit shows as falling
// readings): a late wake-up or a source that paused shows as a
// rise without a stall, which moves the reference instead. A drift of the
// source's clock against ours up to 200 ppm is followed.
#include <cstdint>

namespace platform {

class RecordOverflowMeter {
public:
    // nRate: frames per second; nHeldUs: how long the server holds data for a
    // reader that does not read.
    RecordOverflowMeter() = default;
    RecordOverflowMeter(uint32_t nRate, uint64_t nHeldUs) : m_nRate(nRate), m_nHeldUs(nHeldUs) {}

    // At a start: time and frames count from here (nNowUs on any fixed clock).
    void Restart(uint64_t nNowUs);
    // Frames handed to the reader, holes the server marked included.
    void Received(uint64_t nFrames) { m_nReceived += nFrames; }
    // The reader waited for the source until nNowUs (bDataCame false), or
    // data came at nNowUs after such a wait (true), before it is received.
    // The frames found lost, mostly 0.
    uint64_t Waited(uint64_t nNowUs, bool bDataCame);

private:
    static constexpr uint64_t kToleranceUs = 20000;
    static constexpr uint64_t kWarmUpUs = 1000000;
    static constexpr int kConfirmations = 5;
    static constexpr uint64_t kDriftPerMillion = 200;

    uint32_t m_nRate = 0;
    uint64_t m_nHeldUs = 0;
    uint64_t m_nStartUs = 0;
    uint64_t m_nReceived = 0;
    uint64_t m_nLastWaitUs = 0;
    uint64_t m_nLastReadingUs = 0;
    int64_t m_nReference = 0;  // the latency in frames while nothing was lost
    bool m_bStalled = false;   // since the last reading at the reference
    int m_nRaised = 0;         // readings above the reference in a row
    int64_t m_nRaisedMin = 0;  // the smallest of them
};

}  // namespace platform
