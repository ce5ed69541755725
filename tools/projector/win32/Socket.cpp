// The emulator's sockets on Winsock 2. Waits use select; a wait for the
// peer's close without reading looks at the next byte with MSG_PEEK.
#include "projector/Socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "platform/SystemError.h"

namespace projector {

namespace {

// A wait for a hang-up on a socket with unread data cannot sleep in select
// (it is readable at once): it looks again after this pause.
constexpr int32_t kHangUpLookMs = 10;

// Socket keeps its handle as an int, as on POSIX; this turns it back into the type Winsock takes.
SOCKET Native(int nFd) { return static_cast<SOCKET>(nFd); }

// Winsock keeps its own error code and does not set errno. The code is negated as on POSIX:
// WSAECONNRESET, 10054, becomes -10054.
int32_t LastError() { return -WSAGetLastError(); }

// Winsock must be started before a socket can be created. The static local runs WSAStartup once
// per process, even if several threads arrive together; after a failed start the socket call that
// follows reports the error.
void StartSockets() {
    static const bool bStarted = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)bStarted;
}

int OpenNonBlocking() {
    StartSockets();
    const SOCKET sock = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (sock == INVALID_SOCKET) return -1;
    // Keeps child processes from inheriting the socket, which could hold the port open after this
    // process has closed it. It plays the part of SOCK_CLOEXEC.
    SetHandleInformation(reinterpret_cast<HANDLE>(sock), HANDLE_FLAG_INHERIT, 0);
    u_long nOn = 1;
    ::ioctlsocket(sock, FIONBIO, &nOn);
    return static_cast<int>(sock);
}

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

// Splits milliseconds into whole seconds and the rest in microseconds: 2500 becomes 2 s and 500000
// us. The timeout must not be negative, which Poll sees to.
timeval Limit(int32_t nTimeoutMs) {
    timeval limit{};
    limit.tv_sec = nTimeoutMs / 1000;
    limit.tv_usec = (nTimeoutMs % 1000) * 1000;
    return limit;
}

// For a socket that select found readable: whether the peer has closed its
// side (or the connection broke) rather than sent data.
bool PeerClosed(SOCKET sock) {
    char chByte = 0;
    // MSG_PEEK leaves the byte in the queue, so a later Receive still gets it. A result of 0 is an
    // orderly close, and an error other than WSAEWOULDBLOCK means a broken connection.
    const int nGot = ::recv(sock, &chByte, 1, MSG_PEEK);
    return nGot == 0 || (nGot == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK);
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        Close();
        m_nFd = other.m_nFd;
        // The handle now has one owner; closing the source later does nothing.
        other.m_nFd = -1;
    }
    return *this;
}

void Socket::Close() {
    if (m_nFd >= 0) {
        ::closesocket(Native(m_nFd));
        m_nFd = -1;
    }
}

int32_t Socket::Listen(const std::string& strAddress, uint16_t nPort, Socket& listener) {
    // Closed before anything can fail, so on an error the caller holds no half-prepared listener.
    // Only a candidate that already listens is moved into it.
    listener.Close();
    sockaddr_in address;
    if (!MakeAddress(strAddress, nPort, address)) return -WSAEINVAL;
    Socket candidate(OpenNonBlocking());
    // OpenNonBlocking reports failure as -1, and the reason is still in WSAGetLastError.
    if (!candidate.IsOpen()) return LastError();
    const BOOL bOn = TRUE;
    // A restarted emulator may take its port again while old connections linger.
    ::setsockopt(Native(candidate.m_nFd), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&bOn), sizeof(bOn));
    if (::bind(Native(candidate.m_nFd), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return LastError();
    if (::listen(Native(candidate.m_nFd), 16) != 0) return LastError();
    listener = std::move(candidate);
    return 0;
}

uint16_t Socket::LocalPort() const {
    sockaddr_in address;
    int nLength = sizeof(address);
    // Works after Listen with port 0 too, where the system has chosen the port. The port arrives
    // in network byte order, hence ntohs.
    if (m_nFd < 0 || ::getsockname(Native(m_nFd), reinterpret_cast<sockaddr*>(&address), &nLength) != 0) return 0;
    return ntohs(address.sin_port);
}

Socket Socket::Accept(std::string& strPeer, int64_t& nError) {
    sockaddr_in address;
    int nLength = sizeof(address);
    const SOCKET sock = ::accept(Native(m_nFd), reinterpret_cast<sockaddr*>(&address), &nLength);
    if (sock == INVALID_SOCKET) {
        // With no connection waiting the non-blocking listener gives WSAEWOULDBLOCK, which is no
        // failure. In both cases strPeer stays unchanged and the returned Socket is empty.
        nError = WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : LastError();
        return Socket();
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(sock), HANDLE_FLAG_INHERIT, 0);
    nError = 0;
    strPeer = AddressText(address);
    return Socket(static_cast<int>(sock));
}

int32_t Socket::ShutdownSend() {
    // The peer sees the end of the stream, but data it still sends can be received.
    if (::shutdown(Native(m_nFd), SD_SEND) != 0) return LastError();
    return 0;
}

int32_t Socket::SetNonBlocking() {
    u_long nOn = 1;
    if (::ioctlsocket(Native(m_nFd), FIONBIO, &nOn) != 0) return LastError();
    return 0;
}

// Turns off Nagle's algorithm, so small writes go out at once and do not wait for earlier data to
// be acknowledged.
int32_t Socket::SetNoDelay() {
    const BOOL bOn = TRUE;
    if (::setsockopt(Native(m_nFd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&bOn), sizeof(bOn)) != 0)
        return LastError();
    return 0;
}

int64_t Socket::Receive(uint8_t* pBuffer, size_t nBytes) {
    const int nGot = ::recv(Native(m_nFd), reinterpret_cast<char*>(pBuffer), static_cast<int>(nBytes), 0);
    // 0 is passed on as it is: for a non-empty buffer it means the peer has closed its side.
    if (nGot >= 0) return nGot;
    if (WSAGetLastError() == WSAEWOULDBLOCK) return kWouldBlock;
    return LastError();
}

int64_t Socket::Send(const uint8_t* pBytes, size_t nBytes) {
    const int nSent = ::send(Native(m_nFd), reinterpret_cast<const char*>(pBytes), static_cast<int>(nBytes), 0);
    // May be less than nBytes when the send buffer is nearly full; the caller has to send the rest
    // itself.
    if (nSent >= 0) return nSent;
    if (WSAGetLastError() == WSAEWOULDBLOCK) return kWouldBlock;
    return LastError();
}

// Fills the sets from the wanted flags, waits in select, then turns the sets back into result
// flags and returns how many items have at least one. A return of 0 does not prove that the whole
// timeout has passed, because the pause at the end may be shorter.
int32_t Socket::Poll(PollItem* pItems, size_t nItems, int32_t nTimeoutMs) {
    fd_set readable;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    bool bAny = false;
    bool bHangUpWanted = false;
    for (size_t i = 0; i < nItems; ++i) {
        PollItem& item = pItems[i];
        item.bReadable = item.bWritable = item.bHungUp = false;
        if (!item.pSocket || !item.pSocket->IsOpen()) continue;
        const SOCKET sock = Native(item.pSocket->m_nFd);
        // select has no event for a hang-up. A closed connection shows up as readable, so a wait
        // for a hang-up watches that set too.
        if (item.bWantRead || item.bWantHangUp) FD_SET(sock, &readable);
        if (item.bWantWrite) FD_SET(sock, &writable);
        if (item.bWantRead || item.bWantWrite || item.bWantHangUp) {
            FD_SET(sock, &failed);
            bAny = true;
        }
        bHangUpWanted = bHangUpWanted || item.bWantHangUp;
    }
    // Winsock's select fails with WSAEINVAL if all sets are empty, so the wait is done with Sleep.
    if (!bAny) {
        Sleep(static_cast<DWORD>(nTimeoutMs > 0 ? nTimeoutMs : 0));
        return 0;
    }
    timeval limit = Limit(nTimeoutMs < 0 ? 0 : nTimeoutMs);
    // Winsock ignores the first argument. On return the sets hold only the sockets that are ready,
    // so they can be tested below.
    const int nSelected = ::select(0, &readable, &writable, &failed, &limit);
    if (nSelected == SOCKET_ERROR) return LastError();
    int32_t nReady = 0;
    // Stays true only if select woke up and yet no item got a flag, as when data arrived on a
    // socket watched just for its hang-up.
    bool bOnlyUnreadData = nSelected > 0;
    for (size_t i = 0; i < nItems && nSelected > 0; ++i) {
        PollItem& item = pItems[i];
        if (!item.pSocket || !item.pSocket->IsOpen()) continue;
        const SOCKET sock = Native(item.pSocket->m_nFd);
        const bool bTrouble = FD_ISSET(sock, &failed) != 0;
        const bool bIn = FD_ISSET(sock, &readable) != 0;
        item.bReadable = item.bWantRead && (bIn || bTrouble);
        item.bWritable = item.bWantWrite && (FD_ISSET(sock, &writable) || bTrouble);
        // PeerClosed is asked only after select found the socket readable; on a blocking socket
        // its recv could otherwise wait for data.
        item.bHungUp = item.bWantHangUp && (bTrouble || (bIn && PeerClosed(sock)));
        if (item.bReadable || item.bWritable || item.bHungUp) {
            ++nReady;
            bOnlyUnreadData = false;
        }
    }
    // Data nobody reads keeps the socket readable: pause instead of spinning.
    if (nReady == 0 && bOnlyUnreadData && bHangUpWanted) {
        // Sleeps for the timeout or kHangUpLookMs, whichever is shorter: 3 ms for a timeout of 3,
        // 10 ms for one of 500, and none for 0.
        Sleep(static_cast<DWORD>(nTimeoutMs < kHangUpLookMs ? (nTimeoutMs > 0 ? nTimeoutMs : 0) : kHangUpLookMs));
    }
    return nReady;
}

std::string SocketErrorText(int64_t nError) {
    if (nError == kWouldBlock) return "no data";
    // The code was negated when it was returned, so the minus sign restores the system's number.
    // Trailing line breaks are then removed so that the text fits into a one-line message.
    std::string strText = platform::SystemErrorText(static_cast<int>(-nError));
    while (!strText.empty() && (strText.back() == '\n' || strText.back() == '\r')) strText.pop_back();
    // A code without a system text still gives something to search for, such as "error 10054".
    return strText.empty() ? "error " + std::to_string(-nError) : strText;
}

}  // namespace projector
