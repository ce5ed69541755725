#pragma once
// The connected socket of one transport connection: serialised writes, exact
// reads with a peek that leaves the bytes for the next read, and the close.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/Sockets.h"

class TcpChannel {
public:
    // Flag of RecvExact: the bytes stay available for the next read.
    static constexpr int32_t kPeek = platform::kMsgPeek;
    // Partial reads RecvExact makes at most, and its pause after each of them.
    static constexpr int32_t kMaxRecvAttempts = 1000;
    static constexpr uint32_t kRecvPauseMs = 5;

    explicit TcpChannel(platform::Socket sock = platform::kInvalidSocket);
    TcpChannel(const TcpChannel&) = delete;
    TcpChannel& operator=(const TcpChannel&) = delete;

    platform::Socket GetSocket() const { return m_sock.load(std::memory_order_relaxed); }

    // Takes over a connected socket; drops whatever an earlier connection left peeked.
    void Attach(platform::Socket sock);

    // One write under the send lock: the count written or -1.
    int32_t Send(const char* pData, int32_t nLength, int32_t nFlags);

    // Reads exactly nLength bytes (peeked bytes first): nLength when complete,
    // 1..nLength-1 when the channel gave up after kMaxRecvAttempts reads,
    // 0 when the peer closed in order, -1 on a socket failure. With kPeek the
    // bytes are kept for the next read. A count of 0 reads nothing and returns 0.
    int32_t RecvExact(char* pBuffer, int32_t nLength, int32_t nFlags);

    // Closes the socket under both locks, so a write or read in progress ends first.
    int32_t CloseSocket();

    // Bytes peeked and not yet consumed.
    size_t PeekedBytes();

private:
    std::atomic<platform::Socket> m_sock;
    std::recursive_mutex m_sendLock;
    std::recursive_mutex m_recvLock;
    std::string m_strPeekBuf;
};
