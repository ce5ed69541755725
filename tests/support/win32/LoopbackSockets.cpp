/*
 * Wraps Winsock in the plain int sockets the tests use, with -1 for failure. OpenTcp starts
 * Winsock and so comes before the other calls. A server then goes through BindAnyPort, Listen and
 * Accept, and the sockets from OpenTcp and Accept both pass through FromNative.
 */
#include "support/LoopbackSockets.h"

#include <winsock2.h>

namespace loopback {

namespace {

SOCKET Native(int sock) { return static_cast<SOCKET>(sock); }

// Winsock started once for the test process.
void StartSockets() {
    static const bool bStarted = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)bStarted;
}

int FromNative(SOCKET sock) {
    if (sock == INVALID_SOCKET) return -1;
    // Keeps the socket out of child processes started with handle inheritance; a child's copy
    // would hold the connection open after Close here.
    SetHandleInformation(reinterpret_cast<HANDLE>(sock), HANDLE_FLAG_INHERIT, 0);
    return static_cast<int>(sock);
}

}  // namespace

int OpenTcp() {
    StartSockets();
    return FromNative(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
}

// The port in the zeroed address is 0, which lets the system pick a free one; getsockname then
// tells which.
bool BindAnyPort(int sock, uint16_t& nPort) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int nSize = sizeof address;
    if (bind(Native(sock), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(Native(sock), reinterpret_cast<sockaddr*>(&address), &nSize) != 0) {
        return false;
    }
    nPort = ntohs(address.sin_port);
    return true;
}

bool Listen(int sock, int nBacklog) { return listen(Native(sock), nBacklog) == 0; }

int Accept(int sock) { return FromNative(accept(Native(sock), nullptr, nullptr)); }

bool WaitReadable(int sock, int nTimeoutMs) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Native(sock), &readable);
    // 1500 ms become 1 s and 500000 us.
    timeval limit{nTimeoutMs / 1000, (nTimeoutMs % 1000) * 1000};
    return select(0, &readable, nullptr, nullptr, &limit) > 0;
}

// 0 means the peer has closed its side in order, -1 an error.
int64_t Receive(int sock, char* pBuffer, size_t nBytes) {
    const int n = recv(Native(sock), pBuffer, static_cast<int>(nBytes), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

int64_t Send(int sock, const char* pBytes, size_t nBytes) {
    const int n = send(Native(sock), pBytes, static_cast<int>(nBytes), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

void Close(int sock) { closesocket(Native(sock)); }

void CloseAbortive(int sock) {
    // Linger switched on with zero seconds makes closesocket reset the connection, so the peer
    // sees an error and not an orderly end.
    linger abortive{1, 0};
    setsockopt(Native(sock), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive), sizeof abortive);
    closesocket(Native(sock));
}

}  // namespace loopback
