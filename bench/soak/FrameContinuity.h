#pragma once
// Follows the frame-counter audio that reaches the emulator (fed from its
// Options::fnChunk on the emulator's thread) and keeps, per connection, the
// first and last counter frame it brought; silent frames are passed over.
// From these spans the soak tells how much played audio never arrived.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "projector/ProjectorStats.h"

class FrameContinuity {
public:
    struct Span {
        uint32_t nConnection = 0;
        uint32_t nFirstArrivalMs = 0;                        // of its first counter frame, on the emulator's clock
        std::chrono::steady_clock::time_point firstArrival;  // the same on the steady clock
        uint32_t nFirst = 0;                                 // counter value of its first frame (frame index + 1)
        uint32_t nLast = 0;
        uint64_t nFrames = 0;
    };
    // A forward jump in the counter: frames nFrom + 1 .. nTo - 1 never arrived.
    struct Jump {
        uint32_t nConnection = 0;  // of the frame after the jump
        uint32_t nArrivalMs = 0;
        uint32_t nFrom = 0;
        uint32_t nTo = 0;
    };
    static constexpr size_t kMaxSpans = 100000;
    static constexpr size_t kMaxJumps = 100000;

    void Feed(const projector::ChunkRecord& record, const uint8_t* pAudio);

    // The newest connection that brought counter audio; 0 before any.
    uint32_t LatestConnection() const;
    // The highest counter value received; 0 before any.
    uint32_t LatestFrame() const;
    std::vector<Span> Spans() const;
    std::vector<Jump> Jumps() const;  // the first kMaxJumps
    // Counter frames skipped by forward jumps, in arrival order, over the whole stream.
    uint64_t LostFrames() const;
    // Frames whose number was at or below one that had arrived already.
    uint64_t RepeatedFrames() const;
    uint64_t CounterFrames() const;

private:
    void Frame(uint32_t nConnection, uint32_t nArrivalMs, uint32_t nValue);

    mutable std::mutex m_stateLock;
    std::vector<Span> m_vecSpans;
    std::vector<Jump> m_vecJumps;
    uint32_t m_nCarryConnection = 0;  // a frame split across two chunks of one connection
    uint8_t m_abyCarry[4] = {0, 0, 0, 0};
    size_t m_nCarry = 0;
    uint32_t m_nLastValue = 0;  // 0: none yet
    uint64_t m_nLost = 0;
    uint64_t m_nRepeated = 0;
    uint64_t m_nCounterFrames = 0;
};
