#pragma once
// What one connection sends, paced as the options say: frames whole, or one
// byte every N ms (trickle); between frames, a stream of stray bytes, one
// every N ms or as fast as the socket takes them. Frames waiting are bounded.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "projector/ProjectorOptions.h"
#include "projector/Socket.h"

namespace projector {

class OutgoingStream {
public:
    // Frame bytes waiting to be sent at most.
    static constexpr size_t kMaxUnsentBytes = 1u << 20;

    explicit OutgoingStream(const Options& options);

    void Begin(uint32_t nNowMs);
    // Appends a whole frame; false (nothing queued) when the frames waiting
    // would pass kMaxUnsentBytes.
    bool Queue(const std::vector<uint8_t>& vecFrame);
    size_t UnsentFrameBytes() const { return m_vecFrames.size() - m_nStart; }

    // Something is to be sent now: wait for the socket to be writable.
    bool SendDue(uint32_t nNowMs) const;
    // Milliseconds until something falls due, at most nMaxMs; 0 when due now.
    uint32_t MsUntilDue(uint32_t nNowMs, uint32_t nMaxMs) const;
    // Sends what is due without blocking: 0, or the negative error number of a
    // failed send, after which nothing is sent any more.
    int64_t Send(Socket& socket, uint32_t nNowMs);
    bool Broken() const { return m_bBroken; }

    // Stray bytes of the stray stream sent so far.
    uint64_t StrayStreamBytes() const { return m_nStrayStreamBytes; }

private:
    int64_t Failed(int64_t nError);

    const uint32_t m_nTrickleMs;
    const StrayStream m_strayStream;
    const uint32_t m_nStrayStreamMs;

    std::vector<uint8_t> m_vecFrames;  // unsent from m_nStart
    size_t m_nStart = 0;
    uint32_t m_nNextTrickleMs = 0;
    uint32_t m_nNextStrayMs = 0;
    uint64_t m_nStrayStreamBytes = 0;
    bool m_bBroken = false;
};

}  // namespace projector
