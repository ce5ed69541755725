/*
 * Cuts the incoming chunks into four-byte frames, reads each one's counter and compares it with
 * the highest value so far to tell new audio from repeats and gaps. Chunks must be fed in arrival
 * order, since both the carried bytes and the last value depend on what came before. One mutex
 * guards this state, so other threads can read copies while audio arrives.
 */
#include "FrameContinuity.h"

#include <algorithm>

#include "support/FramePattern.h"

namespace {
constexpr size_t kFrameBytes = 4;
}

void FrameContinuity::Feed(const projector::ChunkRecord& record, const uint8_t* pAudio) {
    std::lock_guard<std::mutex> lock(m_stateLock);
    // The rest of a frame cut off by a dropped connection never comes, so its bytes are discarded
    // instead of being joined to the new connection's first bytes.
    if (record.nConnection != m_nCarryConnection) {
        m_nCarryConnection = record.nConnection;
        m_nCarry = 0;
    }
    size_t nAt = 0;
    // With 3 bytes carried and a chunk of 10, one byte completes the frame, two frames follow from
    // offset 1, and the last byte is carried on.
    if (m_nCarry > 0) {
        const size_t nTake = std::min<size_t>(kFrameBytes - m_nCarry, record.nBytes);
        std::copy(pAudio, pAudio + nTake, m_abyCarry + m_nCarry);
        m_nCarry += nTake;
        nAt = nTake;
        if (m_nCarry < kFrameBytes) return;
        Frame(record.nConnection, record.nArrivalMs, FrameCounterValue(m_abyCarry));
        m_nCarry = 0;
    }
    for (; nAt + kFrameBytes <= record.nBytes; nAt += kFrameBytes) {
        Frame(record.nConnection, record.nArrivalMs, FrameCounterValue(pAudio + nAt));
    }
    m_nCarry = record.nBytes - nAt;
    std::copy(pAudio + nAt, pAudio + record.nBytes, m_abyCarry);
}

void FrameContinuity::Frame(uint32_t nConnection, uint32_t nArrivalMs, uint32_t nValue) {
    if (nValue == 0) return;  // silence: nothing was playing
    ++m_nCounterFrames;
    // A repeat leaves m_nLastValue and the spans alone, so a connection that brings only repeats
    // never becomes the latest one.
    if (m_nLastValue != 0 && nValue <= m_nLastValue) {
        ++m_nRepeated;
        return;
    }
    if (m_nLastValue != 0 && nValue != m_nLastValue + 1) {
        m_nLost += nValue - m_nLastValue - 1;
        if (m_vecJumps.size() < kMaxJumps) m_vecJumps.push_back(Jump{nConnection, nArrivalMs, m_nLastValue, nValue});
    }
    m_nLastValue = nValue;
    if (m_vecSpans.empty() || m_vecSpans.back().nConnection != nConnection) {
        if (m_vecSpans.size() >= kMaxSpans) return;
        Span span;
        span.nConnection = nConnection;
        span.nFirstArrivalMs = nArrivalMs;
        span.firstArrival = std::chrono::steady_clock::now();
        span.nFirst = nValue;
        m_vecSpans.push_back(span);
    }
    m_vecSpans.back().nLast = nValue;
    ++m_vecSpans.back().nFrames;
}

uint32_t FrameContinuity::LatestConnection() const {
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_vecSpans.empty() ? 0 : m_vecSpans.back().nConnection;
}

uint32_t FrameContinuity::LatestFrame() const {
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_nLastValue;
}

std::vector<FrameContinuity::Span> FrameContinuity::Spans() const {
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_vecSpans;
}

std::vector<FrameContinuity::Jump> FrameContinuity::Jumps() const {
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_vecJumps;
}

uint64_t FrameContinuity::LostFrames() const {
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_nLost;
}

uint64_t FrameContinuity::RepeatedFrames() const {
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_nRepeated;
}

uint64_t FrameContinuity::CounterFrames() const {
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_nCounterFrames;
}
