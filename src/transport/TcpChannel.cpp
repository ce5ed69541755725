/*
 * Moves bytes over one socket at a time, with time limits and waits that another thread can end.
 * Reads share a buffer whose unread bytes lie between m_nHead and m_nTail; peeks copy from it and
 * Consume moves the head on. Sending and receiving have separate locks, so one can go on while the
 * other waits. Interrupt takes neither lock and ends the waits; CloseSocket takes both, so it gets
 * through only when the operations holding them have returned. Attach makes the channel usable
 * again for the next socket.
 */
#include "transport/TcpChannel.h"

#include <algorithm>
#include <cstring>

#include "platform/Clock.h"

namespace {

// Maps a negative limit to 0, which WaitReady takes as no limit: -1 becomes 0, 5000 stays 5000.
int32_t LimitOrNone(int32_t nLimitMs) { return nLimitMs > 0 ? nLimitMs : 0; }

// A block read needs at least this much free room, or the buffer is compacted first.
constexpr size_t kMinReadRoom = 4096;

}  // namespace

// The buffer starts with no memory; the first ReceiveIntoBuffer allocates it.
TcpChannel::TcpChannel(platform::Socket sock)
    : m_sock(sock),
      m_wake(platform::CreateWake()),
      m_bInterrupted(false),
      m_nSendLimitMs(0),
      m_nRecvLimitMs(0),
      m_nCapacity(0),
      m_nHead(0),
      m_nTail(0) {}

TcpChannel::~TcpChannel() { platform::CloseWake(m_wake); }

void TcpChannel::Attach(platform::Socket sock) {
    std::lock_guard<std::recursive_mutex> guard(m_recvLock);
    m_nSendLimitMs = LimitOrNone(platform::GetSendTimeout(sock));
    m_nRecvLimitMs = LimitOrNone(platform::GetRecvTimeout(sock));
    // An interrupt meant for the previous connection would otherwise end every wait on the new
    // socket at once.
    m_bInterrupted = false;
    platform::ClearWake(m_wake);
    m_sock.store(sock, std::memory_order_relaxed);
    // Drops unread bytes of the previous connection, which would be taken for the new peer's data;
    // the memory itself is kept.
    m_nHead = m_nTail = 0;
}

// Takes no lock, because a waiting send or read holds its lock for as long as it waits. The flag
// is set before the wake, so a woken waiter finds it.
void TcpChannel::Interrupt() {
    m_bInterrupted = true;
    platform::SignalWake(m_wake);
    platform::ShutdownSocket(GetSocket());  // ends a send the system waits in
}

// Gives 0 for a timeout and for an interrupt alike. It looks at the socket only, so bytes already
// in the buffer do not make it return early.
int32_t TcpChannel::WaitReadable(int32_t nTimeoutMs) {
    if (m_bInterrupted) return 0;
    const int32_t nReady = platform::WaitReadyOrWoken(GetSocket(), false, m_wake, nTimeoutMs);
    return nReady == 2 ? 0 : nReady;
}

// Returns 1 when the socket is ready, or a negative value on failure, timeout or interrupt. The
// caller passes the start time, so several calls can share one limit: with a limit of 100 ms and
// 90 already gone, this waits 10 ms at most.
int32_t TcpChannel::WaitReady(bool bWrite, uint32_t nStart, int32_t nLimitMs) {
    for (;;) {
        if (m_bInterrupted) {
            platform::SetAbortedError();
            return -1;
        }
        int32_t nSliceMs = kWaitSliceMs;
        if (nLimitMs > 0) {
            const int64_t nLeft = static_cast<int64_t>(nLimitMs) - platform::MsSince(nStart);
            if (nLeft <= 0) {
                platform::SetTimedOutError();
                return -1;
            }
            nSliceMs = static_cast<int32_t>(std::min<int64_t>(nSliceMs, nLeft));
        }
        const int32_t nReady = platform::WaitReadyOrWoken(GetSocket(), bWrite, m_wake, nSliceMs);
        // A slice that ran out (0) or a wake (2) goes round again, where the flag and the limit
        // decide.
        if (nReady == 1 || nReady < 0) return nReady;
    }
}

int32_t TcpChannel::Send(const char* pData, int32_t nLength, int32_t nFlags) {
    if (nLength < 0) {
        platform::SetInvalidArgumentError();
        return -1;
    }
    const platform::SendPiece piece{pData, static_cast<uint32_t>(nLength)};
    return Send(&piece, 1, nFlags);
}

// Returns the whole length or -1, not a partial count; after -1 a part of the message may already
// have gone out.
int32_t TcpChannel::Send(const platform::SendPiece* pPieces, uint32_t nPieces, int32_t nFlags) {
    uint64_t nTotal = 0;
    // Summed in 64 bits, since two pieces of 3,000,000,000 bytes would wrap to 1,705,032,704 in 32
    // bits and slip under the limit below. That limit exists because the total is returned as an
    // int32_t.
    for (uint32_t i = 0; i < nPieces; ++i) nTotal += pPieces[i].nLength;
    if (nPieces > platform::kMaxSendPieces || nTotal > static_cast<uint64_t>(INT32_MAX)) {
        platform::SetInvalidArgumentError();
        return -1;
    }
    // A short message costs less copied together than gathered by the system.
    char small[kCoalesceBytes];
    platform::SendPiece coalesced{small, static_cast<uint32_t>(nTotal)};
    if (nPieces > 1 && nTotal <= kCoalesceBytes) {
        char* pAt = small;
        for (uint32_t i = 0; i < nPieces; ++i) {
            if (pPieces[i].nLength == 0) continue;
            if (pPieces[i].pData == nullptr) {
                platform::SetInvalidArgumentError();
                return -1;
            }
            std::memcpy(pAt, pPieces[i].pData, pPieces[i].nLength);
            pAt += pPieces[i].nLength;
        }
        pPieces = &coalesced;
        nPieces = 1;
    }
    // Held until the whole message is out, so that messages from two threads cannot mix in the
    // stream.
    std::lock_guard<std::recursive_mutex> guard(m_sendLock);
    // What is still to go: the pieces from nFirst on, each advanced past what went.
    platform::SendPiece rest[platform::kMaxSendPieces];
    // Works on a copy, so the caller's pieces stay as they were.
    std::copy(pPieces, pPieces + nPieces, rest);
    uint32_t nFirst = 0;
    int64_t nLeft = static_cast<int64_t>(nTotal);
    uint32_t nStart = 0;  // taken when the message first has to wait
    bool bWaited = false;
    int32_t n = platform::SendPiecesNoWait(GetSocket(), rest, nPieces, nFlags);
    for (;;) {
        if (n >= 0) {
            nLeft -= n;
            if (nLeft <= 0) return static_cast<int32_t>(nTotal);
            // With pieces of 10 and 20 bytes and 15 sent, the first round uses up piece 0 and the
            // second moves piece 1 on by 5, leaving 15 bytes to send.
            for (uint32_t nTaken = static_cast<uint32_t>(n); nTaken > 0;) {
                const uint32_t nFromThis = std::min(nTaken, rest[nFirst].nLength);
                rest[nFirst].pData += nFromThis;
                rest[nFirst].nLength -= nFromThis;
                nTaken -= nFromThis;
                if (rest[nFirst].nLength == 0) ++nFirst;
            }
            while (nFirst < nPieces && rest[nFirst].nLength == 0) ++nFirst;
        } else if (!platform::IsWouldBlock(platform::GetLastSocketError())) {
            return -1;
        }
        if (!bWaited) {
            // Set once per message: every later WaitReady measures from here, so a peer that takes
            // a few bytes now and then does not restart the limit.
            nStart = platform::GetTickCount();
            bWaited = true;
            if (!m_bInterrupted) {
                // The first time the message must wait, the system waits (the
                // cheapest way); a close shuts the socket down, which ends it at once.
                n = platform::SendPiecesWaiting(GetSocket(), rest + nFirst, nPieces - nFirst, nFlags);
                // Replaces the error left by the shutdown, so the caller sees an abort as it does
                // from WaitReady.
                if (n < 0 && m_bInterrupted) platform::SetAbortedError();
                continue;
            }
        }
        if (WaitReady(true, nStart, m_nSendLimitMs) < 0) return -1;
        n = platform::SendPiecesNoWait(GetSocket(), rest + nFirst, nPieces - nFirst, nFlags);
    }
}

// Returns nLength when all bytes came, and fewer when the attempts ran out. If a later attempt
// meets the end or an error, that result is returned instead of the count so far.
int32_t TcpChannel::RecvExact(char* pBuffer, int32_t nLength, int32_t nFlags) {
    // A request for nothing gives 0, the same value as an orderly close by the peer.
    if (nLength == 0) return 0;
    if (nLength < 0 || pBuffer == nullptr) {
        platform::SetInvalidArgumentError();
        return -1;
    }
    std::lock_guard<std::recursive_mutex> guard(m_recvLock);
    const bool bPeek = (nFlags & kPeek) != 0;
    const int32_t nSocketFlags = nFlags & ~kPeek;  // the socket is always read destructively
    const size_t nWanted = static_cast<size_t>(nLength);

    size_t nHave = std::min(Buffered(), nWanted);
    if (nHave > 0) std::memcpy(pBuffer, m_pBuffer.get() + m_nHead, nHave);
    if (!bPeek) Consume(nHave);
    // Past this point a read that is not a peek has emptied the buffer, so a direct read from the
    // socket cannot overtake buffered bytes.
    if (nHave == nWanted) return nLength;

    for (int32_t nAttempt = 0; nAttempt < kMaxRecvAttempts; ++nAttempt) {
        // Peeks and small reads go through the buffer, which takes in what
        // else is there; large reads land in the caller's memory directly.
        const bool bBuffered = bPeek || (nSocketFlags == 0 && nWanted - nHave <= kBlockBytes);
        const auto Receive = [&]() {
            if (bBuffered) return ReceiveIntoBuffer(nWanted - nHave);
            return platform::RecvNoWait(GetSocket(), pBuffer + nHave, static_cast<int32_t>(nWanted - nHave),
                                        nSocketFlags);
        };
        // Each attempt waits up to the receive time limit for its first byte.
        int32_t nGot = Receive();
        const uint32_t nAttemptStart = nGot < 0 ? platform::GetTickCount() : 0;
        while (nGot < 0 && platform::IsWouldBlock(platform::GetLastSocketError())) {
            if (WaitReady(false, nAttemptStart, m_nRecvLimitMs) < 0) return -1;
            nGot = Receive();
        }
        if (nGot < 1) return nGot;
        size_t nTaken = static_cast<size_t>(nGot);
        if (bBuffered) {
            // The new bytes follow those already copied (peek) or are all there is.
            nTaken = std::min(nTaken, nWanted - nHave);
            // The new bytes are found from the tail, since the receive may have moved the buffer's
            // contents. If a peek wants 10, 4 were buffered and 20 arrive, 6 are copied from the
            // start of those 20 and all 24 stay buffered.
            std::memcpy(pBuffer + nHave, m_pBuffer.get() + m_nTail - static_cast<size_t>(nGot), nTaken);
            if (!bPeek) Consume(nTaken);
        }
        nHave += nTaken;
        if (nHave == nWanted) break;
        // Gives more bytes time to arrive; otherwise a slow sender could use up the attempts a few
        // bytes at a time.
        platform::Sleep(kRecvPauseMs);
    }
    return static_cast<int32_t>(nHave);
}

// Does one read without waiting and appends what it gets. Callers hold m_recvLock, and pointers
// into the buffer may be stale afterwards.
int32_t TcpChannel::ReceiveIntoBuffer(size_t nRoom) {
    nRoom = std::max(nRoom, kMinReadRoom);
    if (m_nHead == m_nTail) m_nHead = m_nTail = 0;
    // With capacity 10000, head 7000, tail 8000 and 4096 wanted, only 2000 are free; moving the
    // 1000 unread bytes to the front frees 9000.
    if (m_nCapacity - m_nTail < nRoom && m_nHead > 0) {
        std::memmove(m_pBuffer.get(), m_pBuffer.get() + m_nHead, Buffered());
        m_nTail -= m_nHead;
        m_nHead = 0;
    }
    // The head is 0 whenever this branch runs, so copying the first m_nTail bytes keeps everything
    // unread.
    if (m_nCapacity - m_nTail < nRoom) {
        const size_t nCapacity = std::max(kBlockBytes, m_nTail + std::max(nRoom, kBlockBytes));
        std::unique_ptr<char[]> pGrown(new char[nCapacity]);
        if (m_nTail > 0) std::memcpy(pGrown.get(), m_pBuffer.get(), m_nTail);
        m_pBuffer = std::move(pGrown);
        m_nCapacity = nCapacity;
    }
    size_t nFree = std::min(m_nCapacity - m_nTail, static_cast<size_t>(INT32_MAX));
    if (m_nReadLimit != 0) nFree = std::min(nFree, m_nReadLimit);
    const int32_t nGot = platform::RecvNoWait(GetSocket(), m_pBuffer.get() + m_nTail, static_cast<int32_t>(nFree), 0);
    if (nGot > 0) m_nTail += static_cast<size_t>(nGot);
    return nGot;
}

// Clamped so that the head cannot pass the tail. An emptied buffer starts over at the front, which
// gives back its full room without a move.
void TcpChannel::Consume(size_t nBytes) {
    m_nHead += std::min(nBytes, Buffered());
    if (m_nHead == m_nTail) m_nHead = m_nTail = 0;
}

// Does not wait: 0 means nothing has arrived yet, -1 that the connection ended or failed. The lock
// is held across the nested call so that no other reader takes the bytes before they are copied.
int32_t TcpChannel::PeekAvailable(char* pBuffer, int32_t nLength) {
    if (nLength <= 0 || pBuffer == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> guard(m_recvLock);
    const size_t nWanted = static_cast<size_t>(nLength);
    if (TakeInAvailable(nWanted) < 0) return -1;
    const size_t nPeeked = std::min(Buffered(), nWanted);
    if (nPeeked > 0) std::memcpy(pBuffer, m_pBuffer.get() + m_nHead, nPeeked);
    return static_cast<int32_t>(nPeeked);
}

// Reads at most once, so the count returned can be below nWanted, or above it. With enough
// buffered the socket is not touched, and a closed connection goes unnoticed until more is wanted.
int32_t TcpChannel::TakeInAvailable(size_t nWanted) {
    std::lock_guard<std::recursive_mutex> guard(m_recvLock);
    if (Buffered() < nWanted) {
        const int32_t nGot = ReceiveIntoBuffer(nWanted - Buffered());
        if (nGot == 0 || (nGot < 0 && !platform::IsWouldBlock(platform::GetLastSocketError())))
            return -1;  // closed in order (error 0) or failed
    }
    return static_cast<int32_t>(std::min(Buffered(), static_cast<size_t>(INT32_MAX)));
}

// Takes no lock: the pointer holds only until the next receive into the buffer, and only while no
// other thread reads.
const char* TcpChannel::BufferedData(size_t& nBytes) const {
    nBytes = Buffered();
    return m_pBuffer.get() + m_nHead;
}

int32_t TcpChannel::CloseSocket() {
    std::lock_guard<std::recursive_mutex> sendGuard(m_sendLock);
    std::lock_guard<std::recursive_mutex> recvGuard(m_recvLock);
    // The exchange hands the real handle to one caller only; a second close gets the invalid
    // socket. Unread bytes stay in the buffer until the next Attach.
    const platform::Socket sock = m_sock.exchange(platform::kInvalidSocket, std::memory_order_relaxed);
    return platform::CloseSocket(sock);
}

// Counts all unread bytes in the buffer, including those a small read took in beyond what it
// needed.
size_t TcpChannel::PeekedBytes() {
    std::lock_guard<std::recursive_mutex> guard(m_recvLock);
    return Buffered();
}
