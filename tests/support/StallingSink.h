#pragma once
// A CaptureSink for a frame-counter source (4-byte frames holding their
// number + 1, FramePattern.h) that stalls the recording thread once, as a
// reconnect does, and tells what came after: live audio, or the backlog of
// the stall.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "capture/CaptureSink.h"

class StallingSink : public CaptureSink {
public:
    // Stalls nStallMs inside the nStallAt-th buffer (from 1) that holds
    // counter frames only; a source of nSampleRate frames per second.
    StallingSink(uint32_t nSampleRate, uint32_t nStallAt, uint32_t nStallMs);

    void OnCapturedData(const char* pData, uint32_t nBytes) override;

    // Waits until nBuffers more buffers have come after the stalled one.
    bool WaitForBuffersAfterStall(size_t nBuffers, int nTimeoutMs = 10000) const;

    struct Report {
        // How far the first buffer filled after the stall (the stalled buffer,
        // queued again as the stall ended) starts before the newest frame
        // captured when the stall ended: about a period when live, about the
        // stall when it holds the stall's backlog.
        double dLagMs = 0;
        // Audio left out between the buffer filled during the stall and the next one.
        double dSkippedMs = 0;
        // Audio handed over within 100 ms after the stall: the backlog burst.
        double dBurstMs = 0;
        // Empty unless a buffer is not the frames right after the one before,
        // other than at that one place.
        std::string strProblem;
    };
    Report Summary() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Buffer {
        int64_t nFirstFrame = -1;  // -1 unless every frame is a counter frame, in order
        int64_t nEndFrame = -1;
        Clock::time_point arrival;
    };

    double FramesMs(int64_t nFrames) const { return 1000.0 * static_cast<double>(nFrames) / m_nSampleRate; }
    static double Ms(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

    const uint32_t m_nSampleRate;
    const uint32_t m_nStallAt;
    const uint32_t m_nStallMs;
    mutable std::mutex m_buffersLock;
    mutable std::condition_variable m_cond;
    std::vector<Buffer> m_vecBuffers;
    uint32_t m_nCounterBuffers = 0;
    size_t m_nStalled = 0;  // index of the stalled buffer + 1; 0 before the stall
    Clock::time_point m_stallEnd;
};
