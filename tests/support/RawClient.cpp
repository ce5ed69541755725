#include "support/RawClient.h"

#include <sys/socket.h>

#include <algorithm>

namespace projector_test {

int32_t RawClient::ConnectResult(uint16_t nPort) {
    m_bClosed = false;
    return projector::Socket::Connect("127.0.0.1", nPort, kWaitMs, m_socket);
}

bool RawClient::Send(const Bytes& bytes) {
    size_t nDone = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (nDone < bytes.size() && Clock::now() < deadline) {
        const int64_t nSent = m_socket.Send(bytes.data() + nDone, bytes.size() - nDone);
        if (nSent == projector::kWouldBlock) {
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
    while (Clock::now() < deadline) {
        const int64_t nSent = m_socket.Send(block.data() + nAt, block.size() - nAt);
        if (nSent > 0) {
            nTaken += static_cast<uint64_t>(nSent);
            nAt = (nAt + static_cast<size_t>(nSent)) % block.size();
            lastProgress = Clock::now();
        } else if (nSent == projector::kWouldBlock) {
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
        uint8_t buffer[4096];
        const size_t nWant = std::min(sizeof(buffer), nBytes - bytes.size());
        const int64_t nGot = m_socket.Receive(buffer, nWant);
        if (nGot > 0) {
            bytes.insert(bytes.end(), buffer, buffer + nGot);
            if (pArrivals) pArrivals->insert(pArrivals->end(), static_cast<size_t>(nGot), Clock::now());
        } else if (nGot != projector::kWouldBlock) {
            m_bClosed = true;  // orderly close or reset
        }
    }
    return bytes;
}

bool RawClient::SeesClose(uint32_t nTimeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (!m_bClosed && Clock::now() < deadline) Read(1 << 16, 50);
    return m_bClosed;
}

void RawClient::Close() {
    if (m_socket.IsOpen() && m_socket.ShutdownSend() == 0) SeesClose();
    m_socket.Close();
}

void RawClient::Reset() {
    if (m_socket.IsOpen()) {
        const linger hard{1, 0};
        setsockopt(m_socket.Number(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    m_socket.Close();
}

bool RawClient::Wait(bool bRead, int32_t nTimeoutMs) {
    projector::Socket::PollItem item;
    item.pSocket = &m_socket;
    item.bWantRead = bRead;
    item.bWantWrite = !bRead;
    return projector::Socket::Poll(&item, 1, nTimeoutMs) > 0;
}

}  // namespace projector_test
