/*
 * Plays the remote end of a TCP connection: it listens from construction on, and Accept must
 * succeed before bytes can be read or written. The listener and the accepted connection are
 * separate descriptors, -1 when absent, so either can be closed while the other stays. Reads and
 * waits measure against one deadline set at their start, so a slow trickle of bytes does not
 * extend the limit.
 */
#include "support/LoopbackPeer.h"

#include <algorithm>
#include <chrono>

#include "os_support/LoopbackSockets.h"

namespace {

// Milliseconds left until the deadline, at least 0.
int MsLeft(std::chrono::steady_clock::time_point deadline) {
    // The cast drops fractions, so less than a millisecond left counts as 0.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

LoopbackPeer::LoopbackPeer() { m_nListenFd = loopback::ListenOnFreePort(64, m_nPort); }

LoopbackPeer::~LoopbackPeer() {
    Close();
    CloseListener();
}

bool LoopbackPeer::Accept(int nTimeoutMs) {
    // The earlier connection goes first, even when no new one then arrives.
    Close();
    if (m_nListenFd < 0 || !loopback::WaitReadable(m_nListenFd, nTimeoutMs)) return false;
    m_nPeerFd = loopback::Accept(m_nListenFd);
    return m_nPeerFd >= 0;
}

std::string LoopbackPeer::Read(size_t nBytes, int nTimeoutMs) {
    std::string strOut;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (m_nPeerFd >= 0 && strOut.size() < nBytes) {
        if (!loopback::WaitReadable(m_nPeerFd, MsLeft(deadline))) break;
        char buffer[65536];
        // Never asks for more than is still wanted, so bytes beyond nBytes stay in the socket for
        // the next read.
        const size_t nWant = std::min(sizeof buffer, nBytes - strOut.size());
        const int64_t n = loopback::Receive(m_nPeerFd, buffer, nWant);
        if (n <= 0) break;
        strOut.append(buffer, static_cast<size_t>(n));
    }
    return strOut;
}

std::string LoopbackPeer::ReadAvailable(int nWaitMs) {
    std::string strOut;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nWaitMs);
    while (m_nPeerFd >= 0 && loopback::WaitReadable(m_nPeerFd, MsLeft(deadline))) {
        char buffer[65536];
        const int64_t n = loopback::Receive(m_nPeerFd, buffer, sizeof buffer);
        if (n <= 0) break;
        strOut.append(buffer, static_cast<size_t>(n));
    }
    return strOut;
}

bool LoopbackPeer::WaitForClose(int nTimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (m_nPeerFd >= 0 && loopback::WaitReadable(m_nPeerFd, MsLeft(deadline))) {
        char buffer[4096];
        const int64_t n = loopback::Receive(m_nPeerFd, buffer, sizeof buffer);
        // An orderly end and a receive error, such as a reset, both count as closed. Running out
        // of time, or having no connection, gives false.
        if (n <= 0) return true;
    }
    return false;
}

bool LoopbackPeer::Write(const std::string& strBytes) {
    size_t nSent = 0;
    while (m_nPeerFd >= 0 && nSent < strBytes.size()) {
        // A send may take only part of the data, so the loop goes on from nSent.
        const int64_t n = loopback::Send(m_nPeerFd, strBytes.data() + nSent, strBytes.size() - nSent);
        if (n <= 0) return false;
        nSent += static_cast<size_t>(n);
    }
    return nSent == strBytes.size();
}

void LoopbackPeer::Close() {
    if (m_nPeerFd >= 0) loopback::Close(m_nPeerFd);
    m_nPeerFd = -1;
}

void LoopbackPeer::Reset() {
    if (m_nPeerFd < 0) return;
    loopback::CloseAbortive(m_nPeerFd);
    // Forgetting the descriptor keeps a later Close from closing a number the system may have
    // given to another socket.
    m_nPeerFd = -1;
}

void LoopbackPeer::CloseListener() {
    if (m_nListenFd >= 0) loopback::Close(m_nListenFd);
    m_nListenFd = -1;
}

std::string Bytes(std::initializer_list<int> values) {
    std::string strOut;
    // Keeps the low 8 bits of each number, so 0x1AA becomes 0xAA. Appending single characters lets
    // zero bytes through.
    for (int value : values) strOut += static_cast<char>(static_cast<unsigned char>(value));
    return strOut;
}
