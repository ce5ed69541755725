/*
 * Drives one non-blocking loopback connection to the emulator. Sends and reads try the socket,
 * wait for it in bounded steps when it would block, and give up at a deadline. Read is where the
 * other side's end is noticed: it sets m_bClosed, which SeesClose and Close rely on and which only
 * a new connect clears.
 */
#include "support/RawClient.h"

#include <algorithm>

#include "os_support/LoopbackSockets.h"

namespace projector_test {

int32_t RawClient::ConnectResult(uint16_t nPort) {
    Drop();
    m_bClosed = false;
    return loopback::ConnectWithin(nPort, kWaitMs, m_nSock);
}

bool RawClient::Send(const Bytes& bytes) {
    size_t nDone = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (m_nSock >= 0 && nDone < bytes.size() && Clock::now() < deadline) {
        const int64_t nSent =
            loopback::Send(m_nSock, reinterpret_cast<const char*>(bytes.data()) + nDone, bytes.size() - nDone);
        // Tested before the failure branch, because a full send buffer only means waiting. The
        // short wait lets the loop look at the deadline again.
        if (nSent == loopback::kWouldBlock) {
            Wait(false, 20);
        } else if (nSent < 0) {
            return false;
        } else {
            nDone += static_cast<size_t>(nSent);
        }
    }
    return nDone == bytes.size();
}

uint64_t RawClient::SendUntilStuck(const Bytes& block, uint32_t nStuckMs, bool& bStuck) {
    bStuck = false;
    uint64_t nTaken = 0;
    size_t nAt = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    auto lastProgress = Clock::now();
    while (m_nSock >= 0 && Clock::now() < deadline) {
        const int64_t nSent =
            loopback::Send(m_nSock, reinterpret_cast<const char*>(block.data()) + nAt, block.size() - nAt);
        if (nSent > 0) {
            nTaken += static_cast<uint64_t>(nSent);
            // The next send resumes inside the block, so the stream stays whole copies end to end.
            // With a 1000-byte block, 600 bytes taken and then 400 bring the position back to 0.
            nAt = (nAt + static_cast<size_t>(nSent)) % block.size();
            lastProgress = Clock::now();
        } else if (nSent == loopback::kWouldBlock) {
            // The time runs from the last byte taken, so a slow but moving connection is not
            // stuck. If nStuckMs exceeds kWaitMs, the deadline comes first and bStuck stays false.
            if (Clock::now() - lastProgress >= std::chrono::milliseconds(nStuckMs)) {
                bStuck = true;
                break;
            }
            Wait(false, 10);
        } else {
            break;
        }
    }
    return nTaken;
}

Bytes RawClient::Read(size_t nBytes, uint32_t nTimeoutMs, std::vector<Clock::time_point>* pArrivals) {
    Bytes bytes;
    const auto deadline = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (bytes.size() < nBytes && !m_bClosed) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || !Wait(true, static_cast<int32_t>(left))) break;
        char buffer[4096];
        const size_t nWant = std::min(sizeof(buffer), nBytes - bytes.size());
        const int64_t nGot = loopback::Receive(m_nSock, buffer, nWant);
        if (nGot > 0) {
            bytes.insert(bytes.end(), buffer, buffer + nGot);
            // Bytes from one receive share one time. An entry is added per byte, so a vector that
            // starts empty has the same indexes as the result.
            if (pArrivals) pArrivals->insert(pArrivals->end(), static_cast<size_t>(nGot), Clock::now());
        } else if (nGot != loopback::kWouldBlock) {
            // Later reads return empty at once.
            m_bClosed = true;  // orderly close or reset
        }
    }
    return bytes;
}

// Replies still arriving are read and dropped in rounds of up to 50 ms. A close that an earlier
// Read met gives true at once.
bool RawClient::SeesClose(uint32_t nTimeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (!m_bClosed && Clock::now() < deadline) Read(1 << 16, 50);
    return m_bClosed;
}

void RawClient::Close() {
    // Ends the sending side only, then drains replies until the emulator closes or kWaitMs passes.
    // The socket is closed after that, in either case.
    if (m_nSock >= 0 && loopback::ShutdownSend(m_nSock)) SeesClose();
    Drop();
}

void RawClient::Reset() {
    if (m_nSock >= 0) loopback::CloseAbortive(m_nSock);
    m_nSock = -1;
}

bool RawClient::Wait(bool bRead, int32_t nTimeoutMs) {
    return bRead ? loopback::WaitReadable(m_nSock, nTimeoutMs) : loopback::WaitWritable(m_nSock, nTimeoutMs);
}

void RawClient::Drop() {
    if (m_nSock >= 0) loopback::Close(m_nSock);
    m_nSock = -1;
}

}  // namespace projector_test
