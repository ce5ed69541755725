#include "os_support/LoopbackSockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace loopback {

namespace {

SOCKET Native(int sock) { return static_cast<SOCKET>(sock); }

// Winsock started once for the process.
void StartSockets() {
    // A local static is initialised once even when several threads get here together, so later
    // calls cost only a check.
    static const bool bStarted = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)bStarted;
}

sockaddr_in LoopbackAddress(uint16_t nPort) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(nPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Maps INVALID_SOCKET to -1 so that callers can test for a negative value. Clearing the inherit
// flag keeps child processes from holding the connection open after it is closed here.
int FromNative(SOCKET sock) {
    if (sock == INVALID_SOCKET) return -1;
    SetHandleInformation(reinterpret_cast<HANDLE>(sock), HANDLE_FLAG_INHERIT, 0);
    return static_cast<int>(sock);
}

}  // namespace

int OpenTcp() {
    StartSockets();
    return FromNative(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
}

bool BindAnyPort(int sock, uint16_t& nPort) {
    // Port 0 asks for a free port, which getsockname then fills in; nPort is untouched on failure.
    sockaddr_in address = LoopbackAddress(0);
    int nSize = sizeof address;
    if (bind(Native(sock), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(Native(sock), reinterpret_cast<sockaddr*>(&address), &nSize) != 0) {
        return false;
    }
    nPort = ntohs(address.sin_port);
    return true;
}

bool Listen(int sock, int nBacklog) { return listen(Native(sock), nBacklog) == 0; }

int ConnectNoDelay(uint16_t nPort) {
    const int sock = OpenTcp();
    const sockaddr_in address = LoopbackAddress(nPort);
    const BOOL bOn = TRUE;
    if (sock >= 0 &&
        setsockopt(Native(sock), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&bOn), sizeof bOn) == 0 &&
        connect(Native(sock), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return sock;
    }
    if (sock >= 0) Close(sock);
    return -1;
}

int StartConnect(uint16_t nPort) {
    const int sock = OpenTcp();
    u_long nOn = 1;
    // Non-blocking mode has to be set before connect, which would otherwise wait for the outcome.
    if (sock < 0 || ioctlsocket(Native(sock), FIONBIO, &nOn) != 0) {
        if (sock >= 0) Close(sock);
        return -1;
    }
    const sockaddr_in address = LoopbackAddress(nPort);
    // Would block while the queue is full: the system tries again later.
    (void)connect(Native(sock), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return sock;
}

int32_t ConnectWithin(uint16_t nPort, uint32_t nTimeoutMs, int& sock) {
    sock = -1;
    const int candidate = OpenTcp();
    if (candidate < 0) return -WSAGetLastError();
    u_long nOn = 1;
    const sockaddr_in address = LoopbackAddress(nPort);
    int32_t nResult = 0;
    if (ioctlsocket(Native(candidate), FIONBIO, &nOn) != 0) {
        nResult = -WSAGetLastError();
    } else if (connect(Native(candidate), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // WSAEWOULDBLOCK means the connect is under way, so the result stays 0 and select decides;
        // another error skips the waiting and the SO_ERROR query below.
        nResult = WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -WSAGetLastError();
        // A refused connect shows in the exception set, not as writable.
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(Native(candidate), &writable);
        FD_SET(Native(candidate), &failed);
        const int nMs = static_cast<int>(nTimeoutMs);
        // timeval takes seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
        timeval limit{nMs / 1000, (nMs % 1000) * 1000};
        if (nResult == 0 && select(0, nullptr, &writable, &failed, &limit) <= 0) nResult = -WSAETIMEDOUT;
        int nSoError = 0;
        int nLength = sizeof nSoError;
        if (nResult == 0 &&
            getsockopt(Native(candidate), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&nSoError), &nLength) != 0) {
            nResult = -WSAGetLastError();
        }
        if (nResult == 0) nResult = -nSoError;
        // Covers a failed connect for which SO_ERROR gave 0, so that it is not taken for a
        // success.
        if (nResult == 0 && FD_ISSET(Native(candidate), &failed)) nResult = -WSAECONNREFUSED;
    }
    if (nResult != 0) {
        Close(candidate);
        return nResult;
    }
    // Ownership passes to the caller here, with the socket still non-blocking; on failure sock
    // stays -1.
    sock = candidate;
    return 0;
}

int Accept(int sock) { return FromNative(accept(Native(sock), nullptr, nullptr)); }

bool WaitReadable(int sock, int nTimeoutMs) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Native(sock), &readable);
    timeval limit{nTimeoutMs / 1000, (nTimeoutMs % 1000) * 1000};
    // Winsock ignores the first argument of select. A result of 0 is a timeout and a negative one
    // an error, and both give false.
    return select(0, &readable, nullptr, nullptr, &limit) > 0;
}

bool WaitWritable(int sock, int nTimeoutMs) {
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(Native(sock), &writable);
    timeval limit{nTimeoutMs / 1000, (nTimeoutMs % 1000) * 1000};
    return select(0, nullptr, &writable, nullptr, &limit) > 0;
}

namespace {

// Has to run directly after recv or send, because WSAGetLastError holds the error of this thread's
// latest Winsock call. A count of 0 from recv, the peer's orderly close, passes through unchanged.
int64_t Moved(int n) {
    if (n != SOCKET_ERROR) return n;
    return WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : -1;
}

}  // namespace

int64_t Receive(int sock, char* pBuffer, size_t nBytes) {
    return Moved(recv(Native(sock), pBuffer, static_cast<int>(nBytes), 0));
}

int64_t Send(int sock, const char* pBytes, size_t nBytes) {
    return Moved(send(Native(sock), pBytes, static_cast<int>(nBytes), 0));
}

bool ShutdownSend(int sock) { return shutdown(Native(sock), SD_SEND) == 0; }

void Close(int sock) { closesocket(Native(sock)); }

void CloseAbortive(int sock) {
    // Linger on with 0 seconds makes closesocket discard unsent data and reset the connection.
    linger abortive{1, 0};
    setsockopt(Native(sock), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive), sizeof abortive);
    closesocket(Native(sock));
}

}  // namespace loopback
