/*
 * Accepts loopback connections on one thread, greets them if asked, and discards what they send
 * while counting it per connection. The constructor opens the listener and starts Drain; the
 * destructor sets m_bEnding, joins the thread and then closes the listener. Drain publishes its
 * progress through the atomics m_nAccepted and m_anBytes, which the two Wait methods watch from
 * the caller's thread.
 */
#include "support/DrainingReader.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "audio_link/AudioMessages.h"
#include "os_support/LoopbackSockets.h"

DrainingReader::DrainingReader(std::string strGreeting) : m_strGreeting(std::move(strGreeting)) {
    m_nListenFd = loopback::ListenOnFreePort(kMaxConnections, m_nPort);
    // No thread is started without a listener, and the destructor copes with that state.
    if (m_nListenFd < 0) return;
    m_thread = std::thread([this] { Drain(); });
}

DrainingReader::~DrainingReader() {
    m_bEnding = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_nListenFd >= 0) close(m_nListenFd);
}

void DrainingReader::Drain() {
    // Entry 0 is the listener; waits are short, so the destructor never
    // depends on a peer closing.
    std::vector<pollfd> vecEntries{{m_nListenFd, POLLIN, 0}};
    std::vector<char> vecBuffer(1 << 20);
    while (!m_bEnding) {
        if (poll(vecEntries.data(), vecEntries.size(), 50) <= 0) continue;
        // The listener takes one entry, so a size of 4 still admits the fourth connection and a
        // size of 5 admits no more. Closed connections keep their entry, so the limit covers the
        // object's whole life and i - 1 stays inside m_anBytes.
        if ((vecEntries[0].revents & POLLIN) != 0 && vecEntries.size() <= kMaxConnections) {
            const int nFd = loopback::Accept(m_nListenFd);
            if (nFd >= 0) {
                if (!m_strGreeting.empty()) send(nFd, m_strGreeting.data(), m_strGreeting.size(), MSG_NOSIGNAL);
                vecEntries.push_back({nFd, POLLIN, 0});
                // Counted after the greeting is sent, so WaitForConnections returns only once that
                // send was made.
                ++m_nAccepted;
            }
        }
        for (size_t i = 1; i < vecEntries.size(); ++i) {
            if (vecEntries[i].fd < 0 || vecEntries[i].revents == 0) continue;
            ssize_t nGot = 0;
            while ((nGot = recv(vecEntries[i].fd, vecBuffer.data(), vecBuffer.size(), MSG_DONTWAIT)) > 0) {
                // The release pairs with the acquire load in Bytes.
                m_anBytes[i - 1].fetch_add(static_cast<uint64_t>(nGot), std::memory_order_release);
            }
            if (nGot == 0) {
                close(vecEntries[i].fd);
                vecEntries[i].fd = -1;  // poll skips it from now on
            }
        }
    }
    for (size_t i = 1; i < vecEntries.size(); ++i) {
        if (vecEntries[i].fd >= 0) close(vecEntries[i].fd);
    }
}

// nConnection must be below kMaxConnections, as Bytes does not check it. Yielding instead of
// sleeping keeps the reaction to the last byte quick.
bool DrainingReader::WaitForBytes(size_t nConnection, uint64_t nBytes, uint32_t nTimeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (Bytes(nConnection) < nBytes) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

bool DrainingReader::WaitForConnections(size_t nCount, uint32_t nTimeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (m_nAccepted.load() < nCount) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Layout: the command prefix, one command byte, then the encoded version payload.
std::string DrainingReader::VersionFrame() {
    std::string strFrame(audio_msg::kCommandPrefix, audio_msg::kCommandPrefixBytes);
    strFrame.push_back(static_cast<char>(audio_msg::SERVER_VER));
    uint8_t payload[audio_msg::kServerVerPayloadBytes];
    audio_msg::EncodeServerVer(audio_msg::kFramedChunkVersion, payload);
    strFrame.append(reinterpret_cast<const char*>(payload), sizeof payload);
    return strFrame;
}
