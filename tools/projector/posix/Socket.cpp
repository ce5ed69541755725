/*
 * Provides IPv4 TCP sockets on top of the POSIX calls, with one descriptor per Socket and -1 for
 * none. Listen sets up a listener, Accept turns a waiting connection into a Socket of its own, and
 * Receive and Send move its bytes, while Poll tells when such a call is worth making. System
 * errors come back as negated errno values, kWouldBlock stands apart for "nothing now, try again",
 * and SocketErrorText puts both into words.
 */
#include "projector/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace projector {

namespace {

// Has to run before another call can change errno. The minus sign keeps errors apart from byte
// counts: ECONNRESET, 104 on Linux, becomes -104.
int32_t LastError() { return -errno; }

// Takes numeric IPv4 text only. For a host name such as "localhost" inet_pton returns 0, so the
// result is false and no lookup is made.
bool MakeAddress(const std::string& strAddress, uint16_t nPort, sockaddr_in& address) {
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(nPort);
    return inet_pton(AF_INET, strAddress.c_str(), &address.sin_addr) == 1;
}

std::string AddressText(const sockaddr_in& address) {
    char szText[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &address.sin_addr, szText, sizeof(szText));
    return std::string(szText) + ":" + std::to_string(ntohs(address.sin_port));
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        Close();
        m_nFd = other.m_nFd;
        // Leaves the source without a descriptor, so closing it later cannot close the one that
        // now belongs here.
        other.m_nFd = -1;
    }
    return *this;
}

void Socket::Close() {
    if (m_nFd >= 0) {
        ::close(m_nFd);
        m_nFd = -1;
    }
}

int32_t Socket::Listen(const std::string& strAddress, uint16_t nPort, Socket& listener) {
    // The old listener goes first, so its port is released and a failure below leaves the caller
    // with a closed Socket. The new descriptor is moved in only once it is listening.
    listener.Close();
    sockaddr_in address;
    if (!MakeAddress(strAddress, nPort, address)) return -EINVAL;
    Socket candidate(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!candidate.IsOpen()) return LastError();
    int nOn = 1;
    // A restarted emulator may take its port again while old connections linger.
    ::setsockopt(candidate.m_nFd, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof(nOn));
    if (::bind(candidate.m_nFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return LastError();
    if (::listen(candidate.m_nFd, 16) != 0) return LastError();
    listener = std::move(candidate);
    return 0;
}

// Tells the real port after Listen was given port 0, where the system picks a free one. 0 as a
// result means not open or failed.
uint16_t Socket::LocalPort() const {
    sockaddr_in address;
    socklen_t nLength = sizeof(address);
    if (m_nFd < 0 || ::getsockname(m_nFd, reinterpret_cast<sockaddr*>(&address), &nLength) != 0) return 0;
    return ntohs(address.sin_port);
}

Socket Socket::Accept(std::string& strPeer, int64_t& nError) {
    sockaddr_in address;
    socklen_t nLength = sizeof(address);
    // Linux does not hand the listener's non-blocking mode down to accepted sockets, so the
    // connection blocks until SetNonBlocking is called.
    int nFd = ::accept4(m_nFd, reinterpret_cast<sockaddr*>(&address), &nLength, SOCK_CLOEXEC);
    if (nFd < 0) {
        nError = (errno == EAGAIN || errno == EWOULDBLOCK) ? kWouldBlock : LastError();
        return Socket();
    }
    nError = 0;
    strPeer = AddressText(address);
    return Socket(nFd);
}

int32_t Socket::ShutdownSend() {
    // Ends the sending direction only: the peer reads end of stream, while Receive still works
    // here.
    if (::shutdown(m_nFd, SHUT_WR) != 0) return LastError();
    return 0;
}

int32_t Socket::SetNonBlocking() {
    int nFlags = ::fcntl(m_nFd, F_GETFL, 0);
    // F_SETFL replaces the status flags as a whole, so O_NONBLOCK is added to those just read.
    if (nFlags < 0 || ::fcntl(m_nFd, F_SETFL, nFlags | O_NONBLOCK) != 0) return LastError();
    return 0;
}

int32_t Socket::SetNoDelay() {
    int nOn = 1;
    if (::setsockopt(m_nFd, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof(nOn)) != 0) return LastError();
    return 0;
}

int64_t Socket::Receive(uint8_t* pBuffer, size_t nBytes) {
    ssize_t nGot = ::recv(m_nFd, pBuffer, nBytes, 0);
    // For a non-empty buffer 0 means that the peer has closed its side, which differs from
    // kWouldBlock.
    if (nGot >= 0) return nGot;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return kWouldBlock;
    return LastError();
}

int64_t Socket::Send(const uint8_t* pBytes, size_t nBytes) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE and by
    // default end the process; this way it is an EPIPE error. Fewer bytes than asked may be sent,
    // so the caller continues from the returned count.
    ssize_t nSent = ::send(m_nFd, pBytes, nBytes, MSG_NOSIGNAL);
    if (nSent >= 0) return nSent;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return kWouldBlock;
    return LastError();
}

int32_t Socket::Poll(PollItem* pItems, size_t nItems, int32_t nTimeoutMs) {
    // The emulator waits on one or two sockets; a few entries live on the stack.
    pollfd aEntries[4];
    std::vector<pollfd> vecMore;
    pollfd* pEntries = aEntries;
    if (nItems > 4) {
        vecMore.resize(nItems);
        pEntries = vecMore.data();
    }
    for (size_t i = 0; i < nItems; ++i) {
        pItems[i].bReadable = pItems[i].bWritable = pItems[i].bHungUp = false;
        const bool bUsed = pItems[i].pSocket && pItems[i].pSocket->IsOpen() &&
                           (pItems[i].bWantRead || pItems[i].bWantWrite || pItems[i].bWantHangUp);
        pEntries[i].fd = bUsed ? pItems[i].pSocket->m_nFd : -1;  // negative entries are ignored
        pEntries[i].events =
            static_cast<short>((pItems[i].bWantRead ? POLLIN : 0) | (pItems[i].bWantWrite ? POLLOUT : 0) |
                               (pItems[i].bWantHangUp ? POLLRDHUP : 0));
        pEntries[i].revents = 0;
    }
    int nReady = ::poll(pEntries, nItems, nTimeoutMs);
    // An interrupted wait counts as nothing ready. The result flags were cleared above, so the
    // caller can simply poll again.
    if (nReady < 0) return errno == EINTR ? 0 : LastError();
    for (size_t i = 0; i < nItems; ++i) {
        const short nEvents = pEntries[i].revents;
        // poll reports these three even if not asked for. They set each flag the caller wanted, so
        // that its next Receive or Send runs and picks up the actual error.
        const bool bTrouble = (nEvents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        pItems[i].bReadable = pItems[i].bWantRead && ((nEvents & POLLIN) || bTrouble);
        pItems[i].bWritable = pItems[i].bWantWrite && ((nEvents & POLLOUT) || bTrouble);
        pItems[i].bHungUp = pItems[i].bWantHangUp && ((nEvents & POLLRDHUP) || bTrouble);
    }
    return nReady;
}

std::string SocketErrorText(int64_t nError) {
    if (nError == kWouldBlock) return "no data";
    char szBuffer[256] = {0};
    // The GNU strerror_r may return a static text instead of filling the buffer.
    const char* szText = strerror_r(static_cast<int>(-nError), szBuffer, sizeof(szBuffer));
    return szText ? szText : "unknown error";
}

}  // namespace projector
