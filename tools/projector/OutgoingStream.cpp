/*
 * Holds the unsent frame bytes of a connection in a single vector and decides from the run's clock
 * what may leave next. Begin starts both timers, Queue appends, SendDue and MsUntilDue tell the
 * poll loop whether to wait for a writable socket and how long to sleep, and Send moves the bytes.
 * Frames take precedence: stray bytes flow only while no frame byte is unsent. After a failed send
 * the queue is emptied and nothing falls due again.
 */
#include "projector/OutgoingStream.h"

#include <algorithm>

namespace projector {

namespace {

// A flood goes out in blocks of this size, one per send.
constexpr size_t kFloodBlockBytes = 4096;

const uint8_t* FloodBlock() {
    static const std::vector<uint8_t> vecBlock(kFloodBlockBytes, kStrayByte);
    return vecBlock.data();
}

// Whether the time nDueMs (on the run's millisecond clock) has come.
bool Reached(uint32_t nNowMs, uint32_t nDueMs) { return static_cast<int32_t>(nNowMs - nDueMs) >= 0; }

}  // namespace

OutgoingStream::OutgoingStream(const Options& options)
    : m_nTrickleMs(options.nTrickleMs), m_strayStream(options.strayStream), m_nStrayStreamMs(options.nStrayStreamMs) {}

void OutgoingStream::Begin(uint32_t nNowMs) {
    m_nNextTrickleMs = nNowMs;
    m_nNextStrayMs = nNowMs;
}

bool OutgoingStream::Queue(const std::vector<uint8_t>& vecFrame) {
    // The bound counts unsent bytes only: with 1048570 waiting, a frame of 5 bytes fits and one of
    // 7 is refused whole.
    if (UnsentFrameBytes() + vecFrame.size() > kMaxUnsentBytes) return false;
    m_vecFrames.insert(m_vecFrames.end(), vecFrame.begin(), vecFrame.end());
    return true;
}

bool OutgoingStream::SendDue(uint32_t nNowMs) const {
    if (m_bBroken) return false;
    if (UnsentFrameBytes() > 0) return m_nTrickleMs == 0 || Reached(nNowMs, m_nNextTrickleMs);
    return m_strayStream == StrayStream::kFlood ||
           (m_strayStream == StrayStream::kSlow && Reached(nNowMs, m_nNextStrayMs));
}

uint32_t OutgoingStream::MsUntilDue(uint32_t nNowMs, uint32_t nMaxMs) const {
    if (m_bBroken) return nMaxMs;
    if (SendDue(nNowMs)) return 0;
    // SendDue was false, so the due time lies ahead, and the unsigned difference holds even across
    // the clock's wrap: 5 - 0xFFFFFFFB is 10.
    if (UnsentFrameBytes() > 0 && m_nTrickleMs != 0) return std::min(nMaxMs, m_nNextTrickleMs - nNowMs);
    if (UnsentFrameBytes() == 0 && m_strayStream == StrayStream::kSlow)
        return std::min(nMaxMs, m_nNextStrayMs - nNowMs);
    return nMaxMs;
}

int64_t OutgoingStream::Send(Socket& socket, uint32_t nNowMs) {
    while (SendDue(nNowMs)) {
        if (UnsentFrameBytes() > 0) {
            const size_t nWant = m_nTrickleMs != 0 ? 1 : UnsentFrameBytes();
            const int64_t nSent = socket.Send(m_vecFrames.data() + m_nStart, nWant);
            if (nSent == kWouldBlock) return 0;
            if (nSent < 0) return Failed(nSent);
            // The socket may take only part of what was offered; m_nStart marks where the next
            // send resumes.
            m_nStart += static_cast<size_t>(nSent);
            if (m_nStart == m_vecFrames.size()) {
                m_vecFrames.clear();
                m_nStart = 0;
            } else if (m_nStart >= 65536 && m_nStart * 2 >= m_vecFrames.size()) {
                // A trickle never empties the queue: drop what went out.
                m_vecFrames.erase(m_vecFrames.begin(), m_vecFrames.begin() + static_cast<std::ptrdiff_t>(m_nStart));
                m_nStart = 0;
            }
            // Moving the timer stops a second trickle byte from being due at the same nNowMs.
            if (m_nTrickleMs != 0) m_nNextTrickleMs = nNowMs + m_nTrickleMs;
            // Once the queue is empty, the loop condition may find stray bytes due within this
            // same call.
            continue;
        }
        // Stray bytes, one block or one byte per call, so reading is not held up.
        const bool bFlood = m_strayStream == StrayStream::kFlood;
        const int64_t nSent = socket.Send(FloodBlock(), bFlood ? kFloodBlockBytes : 1);
        if (nSent == kWouldBlock) return 0;
        if (nSent < 0) return Failed(nSent);
        m_nStrayStreamBytes += static_cast<uint64_t>(nSent);
        if (!bFlood) m_nNextStrayMs = nNowMs + m_nStrayStreamMs;
        return 0;
    }
    return 0;
}

int64_t OutgoingStream::Failed(int64_t nError) {
    m_bBroken = true;
    m_vecFrames.clear();
    m_nStart = 0;
    return nError;
}

}  // namespace projector
