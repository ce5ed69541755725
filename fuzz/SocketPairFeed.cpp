#include "SocketPairFeed.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "FuzzCheck.h"

SocketPairFeed::SocketPairFeed(const uint8_t* pData, size_t nSize)
    : m_sockRead(platform::kInvalidSocket), m_sockWrite(platform::kInvalidSocket) {
    int pair[2] = {-1, -1};
    // Fails only when descriptors run out: a socket left open by earlier inputs.
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0, "socketpair");
    m_sockRead = pair[0];
    m_sockWrite = pair[1];
    // Room for inputs past the receive buffer's first block, so that it compacts.
    const int nRoom = static_cast<int>(2 * kMaxBytes);
    setsockopt(m_sockWrite, SOL_SOCKET, SO_SNDBUF, &nRoom, sizeof nRoom);
    setsockopt(m_sockRead, SOL_SOCKET, SO_RCVBUF, &nRoom, sizeof nRoom);
    size_t nWritten = 0;
    const size_t nWanted = nSize < kMaxBytes ? nSize : kMaxBytes;
    while (nWritten < nWanted) {
        const ssize_t nSent = send(m_sockWrite, pData + nWritten, nWanted - nWritten, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (nSent < 0 && errno == EINTR) continue;
        if (nSent < 0 && errno == EAGAIN && nWritten >= kMinBytes) break;  // the rest is cut
        FUZZ_CHECK(nSent > 0, "the socket pair takes the input up to its room");
        nWritten += static_cast<size_t>(nSent);
    }
    shutdown(m_sockWrite, SHUT_WR);
}

SocketPairFeed::~SocketPairFeed() {
    if (m_sockRead != platform::kInvalidSocket) close(m_sockRead);
    close(m_sockWrite);
}

platform::Socket SocketPairFeed::TakeReadEnd() {
    const platform::Socket sock = m_sockRead;
    // Keeps the destructor from closing a descriptor the taker now owns.
    m_sockRead = platform::kInvalidSocket;
    return sock;
}
