/*
 * Reads back the options set on a socket, through getsockopt and fcntl, so that tests can compare
 * them with what they expect.
 */
#include "support/SocketOptions.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace {

// A failed query gives false, the same as an option that is off.
bool ReadFlag(int sock, int nLevel, int nOption) {
    int nValue = 0;
    socklen_t nSize = sizeof nValue;
    return getsockopt(sock, nLevel, nOption, &nValue, &nSize) == 0 && nValue != 0;
}

int32_t ReadLimitMs(int sock, int nOption) {
    timeval limit{};
    socklen_t nSize = sizeof limit;
    if (getsockopt(sock, SOL_SOCKET, nOption, &limit, &nSize) != 0) return -1;
    // 1 s and 500000 us give 1500; 0 means no limit is set, and -1 that the query failed.
    return static_cast<int32_t>(limit.tv_sec * 1000 + limit.tv_usec / 1000);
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

bool IsNonBlocking(platform::Socket sock) { return (fcntl(sock, F_GETFL) & O_NONBLOCK) != 0; }
