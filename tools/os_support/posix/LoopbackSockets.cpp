#include "os_support/LoopbackSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace loopback {

namespace {

sockaddr_in LoopbackAddress(uint16_t nPort) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(nPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

int OpenTcp() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

bool BindAnyPort(int sock, uint16_t& nPort) {
    // Port 0 lets the system choose a free port; getsockname reads the choice back, and nPort is
    // written only on success.
    sockaddr_in address = LoopbackAddress(0);
    socklen_t nSize = sizeof address;
    if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(sock, reinterpret_cast<sockaddr*>(&address), &nSize) != 0) {
        return false;
    }
    nPort = ntohs(address.sin_port);
    return true;
}

bool Listen(int sock, int nBacklog) { return listen(sock, nBacklog) == 0; }

int ConnectNoDelay(uint16_t nPort) {
    const int sock = OpenTcp();
    const sockaddr_in address = LoopbackAddress(nPort);
    const int nOn = 1;
    if (sock >= 0 && setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof nOn) == 0 &&
        connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return sock;
    }
    if (sock >= 0) close(sock);
    return -1;
}

int StartConnect(uint16_t nPort) {
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sock < 0) return -1;
    const sockaddr_in address = LoopbackAddress(nPort);
    // In progress while the queue is full: the system sends the SYN again later.
    (void)connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return sock;
}

int32_t ConnectWithin(uint16_t nPort, uint32_t nTimeoutMs, int& sock) {
    sock = -1;
    const int candidate = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (candidate < 0) return -errno;
    const sockaddr_in address = LoopbackAddress(nPort);
    int32_t nResult = 0;
    if (connect(candidate, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        nResult = errno == EINPROGRESS ? 0 : -errno;
        // A pending connect becomes writable once it has ended either way, so SO_ERROR has to tell
        // the outcome: 0 for success, or ECONNREFUSED, returned as -ECONNREFUSED.
        if (nResult == 0 && !WaitWritable(candidate, static_cast<int>(nTimeoutMs))) nResult = -ETIMEDOUT;
        int nSoError = 0;
        socklen_t nLength = sizeof nSoError;
        if (nResult == 0 && getsockopt(candidate, SOL_SOCKET, SO_ERROR, &nSoError, &nLength) != 0) nResult = -errno;
        if (nResult == 0) nResult = -nSoError;
    }
    if (nResult != 0) {
        // The error is already in nResult, so a change of errno by close does no harm.
        close(candidate);
        return nResult;
    }
    // The socket stays non-blocking, so Receive and Send on it can return kWouldBlock.
    sock = candidate;
    return 0;
}

int Accept(int sock) { return accept4(sock, nullptr, nullptr, SOCK_CLOEXEC); }

namespace {

bool WaitFor(int sock, short nEvents, int nTimeoutMs) {
    pollfd watched{sock, nEvents, 0};
    int n;
    do {
        n = poll(&watched, 1, nTimeoutMs);
    } while (n < 0 && errno == EINTR);
    // poll also counts an error or hang-up as an event, so true means the next call will not
    // block, not that it will succeed.
    return n > 0;
}

}  // namespace

bool WaitReadable(int sock, int nTimeoutMs) { return WaitFor(sock, POLLIN, nTimeoutMs); }

bool WaitWritable(int sock, int nTimeoutMs) { return WaitFor(sock, POLLOUT, nTimeoutMs); }

int64_t Receive(int sock, char* pBuffer, size_t nBytes) {
    for (;;) {
        // A result of 0 for a non-empty buffer is the peer's orderly close and is passed on as 0.
        const ssize_t n = recv(sock, pBuffer, nBytes, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kWouldBlock;
        return n < 0 ? -1 : n;
    }
}

int64_t Send(int sock, const char* pBytes, size_t nBytes) {
    for (;;) {
        // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE, which ends the
        // process by default.
        const ssize_t n = send(sock, pBytes, nBytes, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kWouldBlock;
        return n < 0 ? -1 : n;
    }
}

bool ShutdownSend(int sock) { return shutdown(sock, SHUT_WR) == 0; }

void Close(int sock) { close(sock); }

void CloseAbortive(int sock) {
    // Linger on with 0 seconds makes close drop unsent data and reset the connection.
    linger abortive{1, 0};
    setsockopt(sock, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    close(sock);
}

}  // namespace loopback
