#include "transport/TcpChannel.h"

#include <cstring>

#include "platform/Clock.h"

TcpChannel::TcpChannel(platform::Socket sock) : m_sock(sock) {}

void TcpChannel::Attach(platform::Socket sock) {
    std::lock_guard<std::recursive_mutex> guard(m_recvLock);
    m_sock.store(sock, std::memory_order_relaxed);
    m_strPeekBuf.clear();
}

int32_t TcpChannel::Send(const char* pData, int32_t nLength, int32_t nFlags) {
    std::lock_guard<std::recursive_mutex> guard(m_sendLock);
    return platform::Send(GetSocket(), pData, nLength, nFlags);
}

int32_t TcpChannel::RecvExact(char* pBuffer, int32_t nLength, int32_t nFlags) {
    if (nLength == 0) return 0;
    if (nLength < 0 || pBuffer == nullptr) {
        platform::SetInvalidArgumentError();
        return -1;
    }
    std::lock_guard<std::recursive_mutex> guard(m_recvLock);
    const bool bPeek = (nFlags & kPeek) != 0;
    const int32_t nSocketFlags = nFlags & ~kPeek;  // the socket is always read destructively

    int32_t nHave = 0;
    const size_t nPeeked = m_strPeekBuf.size();
    if (nPeeked > 0) {
        if (nPeeked >= static_cast<size_t>(nLength)) {
            std::memcpy(pBuffer, m_strPeekBuf.data(), static_cast<size_t>(nLength));
            if (!bPeek) m_strPeekBuf.erase(0, static_cast<size_t>(nLength));
            return nLength;
        }
        std::memcpy(pBuffer, m_strPeekBuf.data(), nPeeked);
        if (!bPeek) m_strPeekBuf.clear();
        nHave = static_cast<int32_t>(nPeeked);
    }

    for (int32_t nAttempt = 0; nAttempt < kMaxRecvAttempts; ++nAttempt) {
        const int32_t nGot = platform::Recv(GetSocket(), pBuffer + nHave, nLength - nHave, nSocketFlags);
        if (nGot < 1) return nGot;
        if (bPeek) m_strPeekBuf.append(pBuffer + nHave, static_cast<size_t>(nGot));
        nHave += nGot;
        if (nHave == nLength) break;
        platform::Sleep(kRecvPauseMs);
    }
    return nHave;
}

int32_t TcpChannel::CloseSocket() {
    std::lock_guard<std::recursive_mutex> sendGuard(m_sendLock);
    std::lock_guard<std::recursive_mutex> recvGuard(m_recvLock);
    const platform::Socket sock = m_sock.exchange(platform::kInvalidSocket, std::memory_order_relaxed);
    return platform::CloseSocket(sock);
}

size_t TcpChannel::PeekedBytes() {
    std::lock_guard<std::recursive_mutex> guard(m_recvLock);
    return m_strPeekBuf.size();
}
