#pragma once
// The connected socket of one transport connection: serialised writes, exact
// reads with a peek that leaves the bytes for the next read, and the close.
// Small reads take the socket's bytes in blocks into a receive buffer, so a
// peer that sends many small frames (or a flood of bytes) costs one system
// call per block, not one per frame; the receive thread finds its frames in
// that buffer (BufferedData, Discard).
// Every wait on the socket also watches a wake-up of the channel's own, so a
// close in progress (Interrupt) ends a blocked send or receive at once,
// whatever the peer does.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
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
    // Reads up to this size go through the receive buffer, which takes in
    // this much per system call.
    static constexpr size_t kBlockBytes = size_t{64} * 1024;
    // Messages of pieces up to this size are copied together and sent as one.
    static constexpr uint32_t kCoalesceBytes = 4096;
    // The longest one wait on the socket runs before it looks at its state again.
    static constexpr int32_t kWaitSliceMs = 1000;

    explicit TcpChannel(platform::Socket sock = platform::kInvalidSocket);
    ~TcpChannel();
    TcpChannel(const TcpChannel&) = delete;
    TcpChannel& operator=(const TcpChannel&) = delete;

    platform::Socket GetSocket() const { return m_sock.load(std::memory_order_relaxed); }

    // Takes over a connected socket and its send and receive time limits;
    // drops whatever an earlier connection left peeked and any interrupt.
    void Attach(platform::Socket sock);

    // Ends every wait of a send or receive in progress or to come at once,
    // with the "aborted" error, until the next Attach.
    void Interrupt();

    // Writes the whole buffer under the send lock within the socket's send
    // time limit for the buffer as a whole: the count, or -1 (the limit
    // expired, the channel was interrupted, or the socket failed).
    int32_t Send(const char* pData, int32_t nLength, int32_t nFlags);
    // The same for pieces gathered into one message (platform::kMaxSendPieces at most).
    int32_t Send(const platform::SendPiece* pPieces, uint32_t nPieces, int32_t nFlags);

    // Waits up to nTimeoutMs for data, an orderly close or an error to read:
    // 1 ready, 0 the time limit passed or the channel was interrupted, -1 failure.
    int32_t WaitReadable(int32_t nTimeoutMs);

    // Reads exactly nLength bytes (peeked bytes first): nLength when complete,
    // 1..nLength-1 when the channel gave up after kMaxRecvAttempts reads,
    // 0 when the peer closed in order, -1 on a socket failure, when a read
    // waited longer than the receive time limit, or when interrupted. With
    // kPeek the bytes are kept for the next read. A count of 0 reads nothing
    // and returns 0.
    int32_t RecvExact(char* pBuffer, int32_t nLength, int32_t nFlags);

    // Peeks up to nLength bytes without waiting: the buffered bytes and, when
    // they are fewer, one block of what the socket holds now. The count
    // (0..nLength), or -1 when the peer closed in order (last socket error 0)
    // or the socket failed.
    int32_t PeekAvailable(char* pBuffer, int32_t nLength);

    // For the one reader thread, while no other thread reads (these take no
    // lock, so that a flood of small frames costs little): the bytes received
    // and not yet consumed, valid until the next read; their count; and
    // consuming the first nBytes of them (at most all).
    const char* BufferedData(size_t& nBytes) const;
    // Takes in one block of what the socket holds, without waiting, when
    // fewer than nWanted bytes are buffered: the bytes buffered then, or -1
    // when the peer closed in order (last socket error 0) or the socket failed.
    int32_t TakeInAvailable(size_t nWanted);
    size_t BufferedBytes() const { return Buffered(); }
    void Discard(size_t nBytes) { Consume(nBytes); }

    // Closes the socket under both locks, so a write or read in progress ends first.
    int32_t CloseSocket();

    // Bytes received into the buffer and not yet consumed.
    size_t PeekedBytes();

    // Takes at most nBytes from the socket per read (tests and fuzzing: frames
    // then arrive cut at every place); 0: no limit beyond the buffer's room.
    void SetReadLimit(size_t nBytes) { m_nReadLimit = nBytes; }

private:
    // Waits until the socket is ready for the direction, in slices: 1 ready,
    // -1 with the error set (time limit, interrupt, failure). nLimitMs 0: none.
    int32_t WaitReady(bool bWrite, uint32_t nStart, int32_t nLimitMs);
    // One receive without waiting into the buffer's free end, with room for
    // at least nRoom bytes: RecvNoWait's result. Under the receive lock.
    int32_t ReceiveIntoBuffer(size_t nRoom);
    size_t Buffered() const { return m_nTail - m_nHead; }
    void Consume(size_t nBytes);

    std::atomic<platform::Socket> m_sock;
    const platform::WakeHandle m_wake;
    std::atomic<bool> m_bInterrupted;
    std::atomic<int32_t> m_nSendLimitMs;
    std::atomic<int32_t> m_nRecvLimitMs;
    std::recursive_mutex m_sendLock;
    std::recursive_mutex m_recvLock;
    // Received bytes not yet consumed: [m_nHead, m_nTail) of m_pBuffer.
    std::unique_ptr<char[]> m_pBuffer;
    size_t m_nCapacity;
    size_t m_nHead;
    size_t m_nTail;
    size_t m_nReadLimit = 0;
};
