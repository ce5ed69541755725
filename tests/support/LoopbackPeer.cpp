#include "support/LoopbackPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace {

// Milliseconds left until the deadline, at least 0.
int MsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool WaitIn(int fd, int nTimeoutMs) {
    pollfd watched{fd, POLLIN, 0};
    int n;
    do {
        n = poll(&watched, 1, nTimeoutMs);
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

}  // namespace

LoopbackPeer::LoopbackPeer() {
    m_nListenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t nSize = sizeof address;
    if (m_nListenFd < 0 || bind(m_nListenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_nListenFd, 64) != 0 ||
        getsockname(m_nListenFd, reinterpret_cast<sockaddr*>(&address), &nSize) != 0) {
        CloseListener();
        return;
    }
    m_nPort = ntohs(address.sin_port);
}

LoopbackPeer::~LoopbackPeer() {
    Close();
    CloseListener();
}

bool LoopbackPeer::Accept(int nTimeoutMs) {
    Close();
    if (m_nListenFd < 0 || !WaitIn(m_nListenFd, nTimeoutMs)) return false;
    m_nPeerFd = accept4(m_nListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    return m_nPeerFd >= 0;
}

std::string LoopbackPeer::Read(size_t nBytes, int nTimeoutMs) {
    std::string strOut;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (m_nPeerFd >= 0 && strOut.size() < nBytes) {
        if (!WaitIn(m_nPeerFd, MsLeft(deadline))) break;
        char buffer[65536];
        const size_t nWant = std::min(sizeof buffer, nBytes - strOut.size());
        const ssize_t n = recv(m_nPeerFd, buffer, nWant, 0);
        if (n <= 0) break;
        strOut.append(buffer, static_cast<size_t>(n));
    }
    return strOut;
}

std::string LoopbackPeer::ReadAvailable(int nWaitMs) {
    std::string strOut;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nWaitMs);
    while (m_nPeerFd >= 0 && WaitIn(m_nPeerFd, MsLeft(deadline))) {
        char buffer[65536];
        const ssize_t n = recv(m_nPeerFd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        strOut.append(buffer, static_cast<size_t>(n));
    }
    return strOut;
}

bool LoopbackPeer::WaitForClose(int nTimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (m_nPeerFd >= 0 && WaitIn(m_nPeerFd, MsLeft(deadline))) {
        char buffer[4096];
        const ssize_t n = recv(m_nPeerFd, buffer, sizeof buffer, 0);
        if (n <= 0) return true;
    }
    return false;
}

bool LoopbackPeer::Write(const std::string& strBytes) {
    size_t nSent = 0;
    while (m_nPeerFd >= 0 && nSent < strBytes.size()) {
        const ssize_t n = send(m_nPeerFd, strBytes.data() + nSent, strBytes.size() - nSent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        nSent += static_cast<size_t>(n);
    }
    return nSent == strBytes.size();
}

void LoopbackPeer::Close() {
    if (m_nPeerFd >= 0) close(m_nPeerFd);
    m_nPeerFd = -1;
}

void LoopbackPeer::Reset() {
    if (m_nPeerFd < 0) return;
    linger abortive{1, 0};
    setsockopt(m_nPeerFd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    Close();
}

void LoopbackPeer::CloseListener() {
    if (m_nListenFd >= 0) close(m_nListenFd);
    m_nListenFd = -1;
}

std::string Bytes(std::initializer_list<int> values) {
    std::string strOut;
    for (int value : values) strOut += static_cast<char>(static_cast<unsigned char>(value));
    return strOut;
}
