/*
 * Wraps the system's socket calls in functions that report failure as -1 with errno set. A connect
 * is started on a socket and then followed with WaitForConnects, which polls until candidates
 * leave the pending state. Both gathered sends run through one sendmsg routine and differ only in
 * whether the call may wait. The waits rest on poll, take a negative time limit as zero and report
 * an interrupted poll as 0, as at the time limit. A wake handle is an eventfd that another thread
 * can signal to end such a wait early.
 */
#include "platform/Sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace platform {

namespace {

int32_t SetIntOption(Socket sock, int nLevel, int nOption, int nValue) {
    return setsockopt(sock, nLevel, nOption, &nValue, sizeof nValue) == 0 ? 0 : -1;
}

int32_t GetTimeOption(Socket sock, int nOption) {
    timeval limit{};
    socklen_t nSize = sizeof limit;
    if (getsockopt(sock, SOL_SOCKET, nOption, &limit, &nSize) != 0) return -1;
    // The microseconds are cut to whole milliseconds: 2 s and 500999 us give 2500. The sum is made
    // in 64 bits and capped, so a very long limit cannot overflow the result.
    const int64_t nMs = static_cast<int64_t>(limit.tv_sec) * 1000 + limit.tv_usec / 1000;
    return static_cast<int32_t>(nMs > INT32_MAX ? INT32_MAX : nMs);
}

int32_t SetTimeOption(Socket sock, int nOption, int32_t nMilliseconds) {
    timeval limit{};
    // A timeval wants its microseconds below one million, so the limit is split: 1500 ms becomes 1
    // s and 500000 us. A limit of 0 makes the system wait without limit.
    limit.tv_sec = nMilliseconds / 1000;
    limit.tv_usec = static_cast<suseconds_t>(nMilliseconds % 1000) * 1000;
    return setsockopt(sock, SOL_SOCKET, nOption, &limit, sizeof limit) == 0 ? 0 : -1;
}

// Our flag values to the system's; -1 when a bit is not one of ours.
int SystemFlags(int32_t nFlags) {
    // Unknown bits are refused instead of dropped, so a caller learns that a flag would have had
    // no effect. Callers test for a negative result.
    if ((nFlags & ~(kMsgOob | kMsgPeek | kMsgDontRoute)) != 0) return -1;
    int nSystem = 0;
    if (nFlags & kMsgOob) nSystem |= MSG_OOB;
    if (nFlags & kMsgPeek) nSystem |= MSG_PEEK;
    if (nFlags & kMsgDontRoute) nSystem |= MSG_DONTROUTE;
    return nSystem;
}

// A writable candidate has connected only when no error is pending on it.
ConnectState CheckFinishedConnect(Socket sock, short nEvents) {
    // Errors are looked at first, because poll can report POLLOUT together with POLLERR for a
    // refused connect.
    if (nEvents & (POLLERR | POLLHUP | POLLNVAL)) return ConnectState::kFailed;
    if (!(nEvents & POLLOUT)) return ConnectState::kPending;
    int nError = 0;
    socklen_t nSize = sizeof nError;
    // Reading SO_ERROR also clears it on the socket. That fits here, since the state then leaves
    // pending and the socket is not checked again.
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &nError, &nSize) != 0 || nError != 0) return ConnectState::kFailed;
    return ConnectState::kConnected;
}

}  // namespace

void StartSocketLibrary() {}

void StopSocketLibrary() {}

// errno belongs to the calling thread and the next failing call overwrites it, so read it right
// after the failure.
int GetLastSocketError() { return errno; }

void SetInvalidArgumentError() { errno = EINVAL; }

void ClearLastSocketError() { errno = 0; }

Socket CreateTcpSocket() {
    // Close-on-exec is set in the same call, so a program started by another thread at that moment
    // does not inherit the socket.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return fd < 0 ? kInvalidSocket : fd;
}

int32_t CloseSocket(Socket sock) { return close(sock) == 0 ? 0 : -1; }

int32_t SetOobInline(Socket sock, bool bOn) { return SetIntOption(sock, SOL_SOCKET, SO_OOBINLINE, bOn ? 1 : 0); }

int32_t SetNoDelay(Socket sock, bool bOn) { return SetIntOption(sock, IPPROTO_TCP, TCP_NODELAY, bOn ? 1 : 0); }

int32_t SetSendTimeout(Socket sock, int32_t nMilliseconds) { return SetTimeOption(sock, SO_SNDTIMEO, nMilliseconds); }

int32_t SetRecvTimeout(Socket sock, int32_t nMilliseconds) { return SetTimeOption(sock, SO_RCVTIMEO, nMilliseconds); }

int32_t SetNonBlocking(Socket sock, bool bOn) {
    int nOn = bOn ? 1 : 0;
    return ioctl(sock, FIONBIO, &nOn) == 0 ? 0 : -1;
}

// On a non-blocking socket the usual result is -1 with errno EINPROGRESS, which means that the
// attempt is under way and WaitForConnects can follow it. The address must be numeric, so no name
// lookup can delay the call.
int32_t StartConnect(Socket sock, const char* szAddress, uint16_t nPort) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(nPort);
    if (szAddress == nullptr || inet_aton(szAddress, &peer.sin_addr) == 0) {
        errno = EINVAL;
        return -1;
    }
    return connect(sock, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 ? 0 : -1;
}

// Returns how many candidates connected during this call; failed ones show only in pStates. A
// result of 0 can mean the time limit, a wake, an interrupted poll or failures alone, so the
// caller has to look at the states.
int32_t WaitForConnects(const Socket* pSockets, ConnectState* pStates, uint32_t nCount, int32_t nTimeoutMs,
                        WakeHandle wake) {
    std::vector<pollfd> watched;
    std::vector<uint32_t> indexes;
    for (uint32_t i = 0; i < nCount; ++i) {
        if (pStates[i] != ConnectState::kPending) continue;
        watched.push_back(pollfd{pSockets[i], POLLOUT, 0});
        // Settled sockets are skipped, so poll entries and the caller's positions differ. With the
        // states connected, pending, pending, entry 0 stands for position 1.
        indexes.push_back(i);
    }
    const size_t nSockets = watched.size();
    // The wake is added after nSockets was taken, so the loop over the results never treats it as
    // a socket. Its signal stays set until ClearWake.
    if (wake != kInvalidWake) watched.push_back(pollfd{wake, POLLIN, 0});
    if (watched.empty()) {
        // With nothing to watch the time limit is still used up, so a caller that loops does not
        // spin.
        if (nTimeoutMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(nTimeoutMs));
        return 0;
    }
    // poll takes a negative limit as "wait forever", hence the cut to 0.
    const int nReady = poll(watched.data(), watched.size(), nTimeoutMs < 0 ? 0 : nTimeoutMs);
    if (nReady < 0) return errno == EINTR ? 0 : -1;
    int32_t nConnected = 0;
    for (size_t k = 0; k < nSockets; ++k) {
        if (watched[k].revents == 0) continue;
        const ConnectState state = CheckFinishedConnect(watched[k].fd, watched[k].revents);
        pStates[indexes[k]] = state;
        if (state == ConnectState::kConnected) ++nConnected;
    }
    return nConnected;
}

namespace {

// 1 when one of the events is reported, 0 at the time limit, -1 on failure.
int32_t WaitFor(Socket sock, short nEvents, int32_t nTimeoutMs) {
    // poll ignores a negative descriptor and would just run out the time limit, so a bad socket is
    // reported at once.
    if (sock < 0) {
        errno = EBADF;
        return -1;
    }
    pollfd watched{sock, nEvents, 0};
    const int nReady = poll(&watched, 1, nTimeoutMs < 0 ? 0 : nTimeoutMs);
    if (nReady < 0) return errno == EINTR ? 0 : -1;
    if (nReady == 0) return 0;
    if (watched.revents & POLLNVAL) {
        errno = EBADF;
        return -1;
    }
    return 1;  // ready, an orderly close or an error: the next call tells which
}

}  // namespace

bool IsIPv4AddressText(const char* szAddress) {
    in_addr address{};
    // inet_aton also takes short forms: "127.1" is 127.0.0.1. StartConnect parses with the same
    // function, so both agree on what an address is.
    return szAddress != nullptr && inet_aton(szAddress, &address) != 0;
}

int32_t GetSendTimeout(Socket sock) { return GetTimeOption(sock, SO_SNDTIMEO); }

int32_t GetRecvTimeout(Socket sock) { return GetTimeOption(sock, SO_RCVTIMEO); }

int32_t WaitReadable(Socket sock, int32_t nTimeoutMs) { return WaitFor(sock, POLLIN, nTimeoutMs); }

int32_t WaitWritable(Socket sock, int32_t nTimeoutMs) { return WaitFor(sock, POLLOUT, nTimeoutMs); }

int32_t SendNoWait(Socket sock, const char* pData, int32_t nLength, int32_t nFlags) {
    // Refused before the cast to unsigned, where -1 would become 4294967295.
    if (nLength < 0) {
        errno = EINVAL;
        return -1;
    }
    const SendPiece piece{pData, static_cast<uint32_t>(nLength)};
    return SendPiecesNoWait(sock, &piece, 1, nFlags);
}

namespace {

// One sendmsg of the pieces; nWaitFlag MSG_DONTWAIT or 0 (the socket's own mode).
int32_t SendGathered(Socket sock, const SendPiece* pPieces, uint32_t nPieces, int32_t nFlags, int nWaitFlag) {
    const int nSystemFlags = SystemFlags(nFlags);
    iovec pieces[kMaxSendPieces];
    uint64_t nTotal = 0;
    bool bValid = nSystemFlags >= 0 && nPieces <= kMaxSendPieces && (pPieces != nullptr || nPieces == 0);
    // bValid is tested before the index, so too many pieces or a null array end the loop before
    // anything is read or written. A null piece passes only with length 0.
    for (uint32_t i = 0; bValid && i < nPieces; ++i) {
        bValid = pPieces[i].pData != nullptr || pPieces[i].nLength == 0;
        pieces[i].iov_base = const_cast<char*>(pPieces[i].pData);
        pieces[i].iov_len = pPieces[i].nLength;
        nTotal += pPieces[i].nLength;
    }
    // The byte count must fit the int32_t result. Two pieces of 1500000000 bytes fit one by one,
    // but their sum of 3000000000 is refused; the 64-bit total keeps that sum from wrapping.
    if (!bValid || nTotal > static_cast<uint64_t>(INT32_MAX)) {
        errno = EINVAL;
        return -1;
    }
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = nPieces;
    for (;;) {
        // MSG_NOSIGNAL turns a send on a broken connection into an EPIPE error instead of a
        // SIGPIPE, which by default ends the process. The system may take fewer bytes than
        // offered, and sending the rest is up to the caller.
        const ssize_t n = sendmsg(sock, &message, nSystemFlags | MSG_NOSIGNAL | nWaitFlag);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes taken from a non-empty send becomes an error, since a caller looping over the
        // rest might otherwise never finish. An empty send may return 0.
        if (n == 0 && nTotal > 0) {
            errno = EIO;
            return -1;
        }
        return static_cast<int32_t>(n);
    }
}

}  // namespace

int32_t SendPiecesNoWait(Socket sock, const SendPiece* pPieces, uint32_t nPieces, int32_t nFlags) {
    return SendGathered(sock, pPieces, nPieces, nFlags, MSG_DONTWAIT);
}

// The channel's sockets are blocking: the system waits for room up to the
// send time limit, and a shutdown ends that wait at once.
int32_t SendPiecesWaiting(Socket sock, const SendPiece* pPieces, uint32_t nPieces, int32_t nFlags) {
    return SendGathered(sock, pPieces, nPieces, nFlags, 0);
}

void ShutdownSocket(Socket sock) {
    // Ends both directions but leaves the descriptor open, so its number cannot be reused while
    // another thread still waits on it. CloseSocket is still needed.
    if (sock >= 0) shutdown(sock, SHUT_RDWR);
}

// The system closes a process's sockets as it ends.
void EndConnectionKeptAfterExit(Socket) {}

int32_t RecvNoWait(Socket sock, char* pBuffer, int32_t nLength, int32_t nFlags) {
    const int nSystemFlags = SystemFlags(nFlags);
    // A length of 0 is refused because recv would answer 0, which looks the same as an orderly
    // close by the peer.
    if (nLength <= 0 || pBuffer == nullptr || nSystemFlags < 0) {
        errno = EINVAL;
        return -1;
    }
    for (;;) {
        // Cleared so that after a return of 0 errno does not still hold an older error.
        errno = 0;
        const ssize_t n = recv(sock, pBuffer, static_cast<size_t>(nLength), nSystemFlags | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<int32_t>(n);
    }
}

WakeHandle CreateWake() {
    // Non-blocking, so that clearing an unsignalled handle or signalling a full one returns at
    // once.
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd < 0 ? kInvalidWake : fd;
}

void CloseWake(WakeHandle wake) {
    if (wake != kInvalidWake) close(wake);
}

void SignalWake(WakeHandle wake) {
    if (wake == kInvalidWake) return;
    // The value is added to the eventfd's counter, so several signals before a clear count as one
    // wake.
    const uint64_t nOne = 1;
    const ssize_t nWritten = write(wake, &nOne, sizeof nOne);
    (void)nWritten;  // a full counter is signalled already
}

void ClearWake(WakeHandle wake) {
    if (wake == kInvalidWake) return;
    uint64_t nCount = 0;
    // One read takes the whole counter and sets it to zero, so three signals need one clear. Until
    // then each wait on the handle ends at once.
    const ssize_t nRead = read(wake, &nCount, sizeof nCount);
    (void)nRead;  // nothing to read: not signalled
}

// Returns 1 when the socket has an event, 2 when woken, 0 at the time limit or after an
// interruption, and -1 on failure.
int32_t WaitReadyOrWoken(Socket sock, bool bWrite, WakeHandle wake, int32_t nTimeoutMs) {
    if (sock < 0) {
        errno = EBADF;
        return -1;
    }
    pollfd watched[2] = {{sock, static_cast<short>(bWrite ? POLLOUT : POLLIN), 0}, {wake, POLLIN, 0}};
    const nfds_t nWatched = wake == kInvalidWake ? 1 : 2;
    const int nReady = poll(watched, nWatched, nTimeoutMs < 0 ? 0 : nTimeoutMs);
    if (nReady < 0) return errno == EINTR ? 0 : -1;
    // The wake wins when both are ready. Nothing is lost by that, because poll reports the
    // socket's state again at the next wait.
    if (nWatched == 2 && (watched[1].revents & POLLIN)) return 2;
    if (nReady == 0) return 0;
    if (watched[0].revents & POLLNVAL) {
        errno = EBADF;
        return -1;
    }
    return watched[0].revents != 0 ? 1 : 0;
}

// The two values are equal on Linux, but POSIX lets them differ.
bool IsWouldBlock(int nError) { return nError == EAGAIN || nError == EWOULDBLOCK; }

// A blocking socket's time limit reports "would block" on Linux; so do ours.
void SetTimedOutError() { errno = EAGAIN; }

void SetAbortedError() { errno = ECONNABORTED; }

}  // namespace platform
