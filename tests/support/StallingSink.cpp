#include "support/StallingSink.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <thread>

namespace {

constexpr uint32_t kFrameBytes = 4;
constexpr double kBurstWindowMs = 100;

uint32_t CounterAt(const char* pFrame) {
    uint32_t nValue = 0;
    std::memcpy(&nValue, pFrame, kFrameBytes);
    return nValue;
}

}  // namespace

StallingSink::StallingSink(uint32_t nSampleRate, uint32_t nStallAt, uint32_t nStallMs)
    : m_nSampleRate(nSampleRate), m_nStallAt(nStallAt), m_nStallMs(nStallMs) {}

void StallingSink::OnCapturedData(const char* pData, uint32_t nBytes) {
    Buffer buffer;
    buffer.arrival = Clock::now();
    const uint32_t nFrames = nBytes / kFrameBytes;
    if (nFrames > 0) {
        const uint32_t nFirst = CounterAt(pData);
        bool bCounter = nFirst != 0;
        for (uint32_t i = 1; bCounter && i < nFrames; ++i) bCounter = CounterAt(pData + i * kFrameBytes) == nFirst + i;
        if (bCounter) {
            buffer.nFirstFrame = nFirst - 1;
            buffer.nEndFrame = buffer.nFirstFrame + nFrames;
        }
    }
    bool bStall = false;
    {
        std::lock_guard<std::mutex> lock(m_buffersLock);
        m_vecBuffers.push_back(buffer);
        if (buffer.nFirstFrame >= 0 && ++m_nCounterBuffers == m_nStallAt) {
            bStall = true;
            m_nStalled = m_vecBuffers.size();
        }
    }
    if (bStall) {
        std::this_thread::sleep_for(std::chrono::milliseconds(m_nStallMs));
        std::lock_guard<std::mutex> lock(m_buffersLock);
        m_stallEnd = Clock::now();
    }
    m_cond.notify_all();
}

bool StallingSink::WaitForBuffersAfterStall(size_t nBuffers, int nTimeoutMs) const {
    std::unique_lock<std::mutex> lock(m_buffersLock);
    if (!m_cond.wait_for(lock, std::chrono::milliseconds(nTimeoutMs),
                         [&] { return m_nStalled > 0 && m_vecBuffers.size() >= m_nStalled + nBuffers; })) {
        return false;
    }
    // The burst after the stall is measured over a window that must have passed.
    const Clock::time_point windowEnd = m_stallEnd + std::chrono::milliseconds(static_cast<int>(kBurstWindowMs));
    lock.unlock();
    std::this_thread::sleep_until(windowEnd);
    return true;
}

StallingSink::Report StallingSink::Summary() const {
    std::lock_guard<std::mutex> lock(m_buffersLock);
    Report report;
    // Stalled buffer s, the one filled during the stall s + 1, the first
    // filled after it s + 2, then at least one more.
    const size_t nStalled = m_nStalled == 0 ? 0 : m_nStalled - 1;
    if (m_nStalled == 0 || m_vecBuffers.size() < nStalled + 4) {
        report.strProblem = "too few buffers around the stall";
        return report;
    }
    // Before the stall, a buffer arrives at least this long after the time
    // its last frame stands for: the newest frame that can have been
    // captured at time t stands for t minus this.
    double dMinDelayMs = std::numeric_limits<double>::max();
    const Clock::time_point origin = m_vecBuffers.front().arrival;
    for (size_t i = 0; i <= nStalled; ++i) {
        const Buffer& buffer = m_vecBuffers[i];
        if (buffer.nFirstFrame >= 0)
            dMinDelayMs = std::min(dMinDelayMs, Ms(buffer.arrival - origin) - FramesMs(buffer.nEndFrame));
    }
    const Buffer& during = m_vecBuffers[nStalled + 1];
    const Buffer& after = m_vecBuffers[nStalled + 2];
    if (during.nFirstFrame < 0 || after.nFirstFrame < 0) {
        report.strProblem = "the buffers after the stall are not frame-counter audio in order";
        return report;
    }
    report.dLagMs = Ms(m_stallEnd - origin) - dMinDelayMs - FramesMs(after.nFirstFrame);
    report.dSkippedMs = FramesMs(after.nFirstFrame - during.nEndFrame);
    for (size_t i = nStalled + 1; i < m_vecBuffers.size(); ++i) {
        const Buffer& buffer = m_vecBuffers[i];
        if (Ms(buffer.arrival - m_stallEnd) <= kBurstWindowMs && buffer.nFirstFrame >= 0) {
            report.dBurstMs += FramesMs(buffer.nEndFrame - buffer.nFirstFrame);
        }
    }
    // Every buffer from the first counter buffer on continues the one before,
    // except where the stall's audio was left out.
    bool bCounting = false;
    for (size_t i = 1; i < m_vecBuffers.size() && report.strProblem.empty(); ++i) {
        const Buffer& previous = m_vecBuffers[i - 1];
        bCounting = bCounting || previous.nFirstFrame >= 0;
        if (!bCounting || i == nStalled + 2) continue;
        if (m_vecBuffers[i].nFirstFrame < 0 || m_vecBuffers[i].nFirstFrame != previous.nEndFrame) {
            report.strProblem = "buffer " + std::to_string(i) + " does not continue the one before";
        }
    }
    return report;
}
