/*
 * Reads back a socket's options through Winsock, and finds out its blocking mode by trying a read.
 */
#include "support/SocketOptions.h"

#include <winsock2.h>

namespace {

SOCKET Native(platform::Socket sock) { return static_cast<SOCKET>(sock); }

bool ReadFlag(platform::Socket sock, int nLevel, int nOption) {
    BOOL bValue = FALSE;
    int nSize = sizeof bValue;
    return getsockopt(Native(sock), nLevel, nOption, reinterpret_cast<char*>(&bValue), &nSize) == 0 && bValue;
}

// Windows keeps these limits as a DWORD of milliseconds, so there is no timeval to convert; -1
// means the query failed.
int32_t ReadLimitMs(platform::Socket sock, int nOption) {
    DWORD nLimit = 0;
    int nSize = sizeof nLimit;
    if (getsockopt(Native(sock), SOL_SOCKET, nOption, reinterpret_cast<char*>(&nLimit), &nSize) != 0) return -1;
    return static_cast<int32_t>(nLimit);
}

}  // namespace

SocketOptions ReadSocketOptions(platform::Socket sock) {
    SocketOptions options;
    options.bNoDelay = ReadFlag(sock, IPPROTO_TCP, TCP_NODELAY);
    options.bOobInline = ReadFlag(sock, SOL_SOCKET, SO_OOBINLINE);
    options.nSendLimitMs = ReadLimitMs(sock, SO_SNDTIMEO);
    options.nRecvLimitMs = ReadLimitMs(sock, SO_RCVTIMEO);
    return options;
}

// Winsock has no query for this mode. The test needs a connected socket with nothing to read:
// waiting data gives false, and a blocking socket waits here. MSG_PEEK leaves any data in place.
bool IsNonBlocking(platform::Socket sock) {
    char chByte = 0;
    return recv(Native(sock), &chByte, 1, MSG_PEEK) == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK;
}
