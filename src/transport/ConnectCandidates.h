#pragma once
// The candidate sockets of one connection attempt, one per port, each with its
// connection state and a kept mark. Every candidate that is not kept is closed
// at the latest when the list is destroyed, on every path out of the attempt.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Sockets.h"

class ConnectCandidates {
public:
    // Candidates past this many are not watched.
    static constexpr uint32_t kMaxWatched = 64;

    ConnectCandidates() = default;
    ~ConnectCandidates();
    ConnectCandidates(const ConnectCandidates&) = delete;
    ConnectCandidates& operator=(const ConnectCandidates&) = delete;

    // Reserve first: Add then never allocates, so a created socket is always listed.
    void Reserve(size_t nCount);
    void Add(platform::Socket sock, uint16_t nPort);
    uint32_t Count() const { return static_cast<uint32_t>(m_sockets.size()); }
    platform::Socket SocketAt(uint32_t nIndex) const { return m_sockets[nIndex]; }
    uint16_t PortAt(uint32_t nIndex) const { return m_ports[nIndex]; }

    // Waits up to nTimeoutMs for watched candidates to finish connecting.
    void WaitForConnects(int32_t nTimeoutMs);
    // Connected: writable with no pending error. A failed attempt never is.
    bool IsConnected(uint32_t nIndex) const;

    void Keep(uint32_t nIndex) { m_kept[nIndex] = true; }
    // Closes every candidate not kept (each once).
    void CloseUnkept();

private:
    std::vector<platform::Socket> m_sockets;
    std::vector<uint16_t> m_ports;
    std::vector<platform::ConnectState> m_states;
    std::vector<bool> m_kept;
};
