/*
 * Relays one TCP connection at a time on a background thread, stamping every chunk it reads with a
 * due time and sending it on once that time has passed. Start opens the listener and launches Run,
 * which accepts a client, connects to the target and serves two Direction objects from a single
 * poll loop. Read fills a direction's queue, Write empties it from the front, and WaitMs limits
 * how long the loop sleeps. Run ends when it sees m_bStop, so Stop sets that first, then joins,
 * then closes the listener.
 */
#include "support/DelayRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <random>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// One received chunk. nSent counts the bytes the socket has already taken, so a partial send
// resumes at that offset.
struct Held {
    Clock::time_point due;
    std::string strBytes;
    size_t nSent = 0;
};

// One direction of the link.
struct Direction {
    int nFrom = -1;
    int nTo = -1;
    std::deque<Held> queue;
    // Due time of the newest chunk, kept even after the queue empties. Due times never decrease
    // along the queue, so Write need only look at the front.
    Clock::time_point lastDue{};

    // False when the sender closed or failed.
    bool Read(std::mt19937& random, uint32_t nDelayMs, uint32_t nJitterMs) {
        char buffer[65536];
        // Must not block, since one thread serves both directions.
        const ssize_t nRead = recv(nFrom, buffer, sizeof buffer, MSG_DONTWAIT);
        if (nRead == 0) return false;
        if (nRead < 0) return errno == EAGAIN || errno == EINTR;
        std::uniform_int_distribution<int> jitter(-static_cast<int>(nJitterMs), static_cast<int>(nJitterMs));
        // With delay 50 and jitter 10 the result lies in 40..60. With delay 5 and jitter 10, a
        // draw of -8 gives -3, which becomes 0.
        const int nDelay = std::max(0, static_cast<int>(nDelayMs) + (nJitterMs > 0 ? jitter(random) : 0));
        Clock::time_point due = Clock::now() + std::chrono::milliseconds(nDelay);
        // A chunk read at 0 ms with a delay of 60 is due at 60. One read at 5 ms with a delay of
        // 40 would be due at 45, so it is moved to 60.
        if (due < lastDue) due = lastDue;  // bytes of one stream stay in order
        lastDue = due;
        queue.push_back({due, std::string(buffer, static_cast<size_t>(nRead))});
        return true;
    }
    // Sends what is due; false when the receiver failed.
    bool Write() {
        const Clock::time_point now = Clock::now();
        while (!queue.empty() && queue.front().due <= now) {
            Held& held = queue.front();
            const ssize_t nSent = send(nTo, held.strBytes.data() + held.nSent, held.strBytes.size() - held.nSent,
                                       MSG_DONTWAIT | MSG_NOSIGNAL);
            // A full socket buffer is no failure: the chunk stays in front and a later call tries
            // again.
            if (nSent < 0) return errno == EAGAIN || errno == EINTR;
            held.nSent += static_cast<size_t>(nSent);
            if (held.nSent < held.strBytes.size()) return true;
            queue.pop_front();
        }
        return true;
    }
    // Poll timeout until the front chunk is due, capped at 20 ms so that Run looks at m_bStop
    // often: 35 ms left gives 20, 7 gives 7, and an overdue chunk gives 0.
    int WaitMs() const {
        if (queue.empty()) return 20;
        const auto nMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(queue.front().due - Clock::now()).count();
        return nMs <= 0 ? 0 : static_cast<int>(std::min<long long>(nMs, 20));
    }
};

// The caller owns the returned descriptor; on -1 nothing is left open.
int ConnectTo(uint16_t nPort) {
    const int nFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (nFd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(nPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(nFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(nFd);
        return -1;
    }
    const int nOne = 1;
    // Without this, small writes could be held back by the kernel on top of the delay set here.
    setsockopt(nFd, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof nOne);
    return nFd;
}

}  // namespace

uint16_t DelayRelay::Start(uint16_t nTargetPort, uint32_t nDelayMs, uint32_t nJitterMs) {
    // An earlier thread must be joined first: it reads the settings changed below, and assigning
    // to a joinable std::thread ends the program.
    Stop();
    m_nTargetPort = nTargetPort;
    m_nDelayMs = nDelayMs;
    m_nJitterMs = nJitterMs;
    m_nListenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_nListenFd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof address;
    // The port in address is 0, so the kernel picks a free one; getsockname then writes it back
    // for the return value.
    if (bind(m_nListenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_nListenFd, 4) != 0 || getsockname(m_nListenFd, reinterpret_cast<sockaddr*>(&address), &nLength) != 0) {
        close(m_nListenFd);
        m_nListenFd = -1;
        return 0;
    }
    // Stop left this true, and Run would return at once if it were not cleared before the thread
    // starts.
    m_bStop = false;
    m_thread = std::thread([this] { Run(); });
    return ntohs(address.sin_port);
}

void DelayRelay::Stop() {
    m_bStop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_nListenFd >= 0) close(m_nListenFd);
    m_nListenFd = -1;
}

void DelayRelay::Run() {
    // The fixed seed gives the same sequence of jitter draws after each Start.
    std::mt19937 random(12345);
    while (!m_bStop) {
        pollfd accept{m_nListenFd, POLLIN, 0};
        // The timeout lets the thread notice m_bStop while no client comes.
        if (poll(&accept, 1, 50) <= 0) continue;
        const int nClient = ::accept4(m_nListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (nClient < 0) continue;
        const int nOne = 1;
        setsockopt(nClient, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof nOne);
        const int nServer = ConnectTo(m_nTargetPort);
        if (nServer < 0) {
            close(nClient);
            continue;
        }
        Direction up, down;
        up.nFrom = down.nTo = nClient;
        up.nTo = down.nFrom = nServer;
        bool bOpen = true;
        while (bOpen && !m_bStop) {
            pollfd fds[2] = {{nClient, POLLIN, 0}, {nServer, POLLIN, 0}};
            poll(fds, 2, std::min(up.WaitMs(), down.WaitMs()));
            // A hang-up or an error goes through Read as well, where recv tells whether the
            // connection has ended.
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) bOpen = up.Read(random, m_nDelayMs, m_nJitterMs);
            if (bOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                bOpen = down.Read(random, m_nDelayMs, m_nJitterMs);
            }
            bOpen = bOpen && up.Write() && down.Write();
        }
        close(nClient);
        close(nServer);
    }
}
