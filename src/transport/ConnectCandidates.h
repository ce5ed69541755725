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
    // A failed attempt is started again this long after its failure was seen.
    static constexpr uint32_t kRetryDelayMs = 150;

    ConnectCandidates() = default;
    ~ConnectCandidates();
    ConnectCandidates(const ConnectCandidates&) = delete;
    ConnectCandidates& operator=(const ConnectCandidates&) = delete;

    // Reserve first: Add then never allocates, so a created socket is always listed.
    void Reserve(size_t nCount);
    void Add(platform::Socket sock, uint16_t nPort);
    uint32_t Count() const { return static_cast<uint32_t>(m_vecSockets.size()); }
    platform::Socket SocketAt(uint32_t nIndex) const { return m_vecSockets[nIndex]; }
    uint16_t PortAt(uint32_t nIndex) const { return m_vecPorts[nIndex]; }

    // Waits up to nTimeoutMs for watched candidates to finish connecting, or
    // until the wake-up is signalled.
    void WaitForConnects(int32_t nTimeoutMs, platform::WakeHandle wake);
    // Connected: writable with no pending error. A failed attempt never is.
    bool IsConnected(uint32_t nIndex) const;

    // Gives every watched candidate whose attempt failed kRetryDelayMs ago or
    // earlier a new attempt: fnStart(port) returns a socket with its attempt
    // started, or the invalid socket to try again later.
    template <typename Start>
    void RetryFailed(Start&& fnStart);

    void Keep(uint32_t nIndex) { m_vecKept[nIndex] = true; }
    // Closes every candidate not kept (each once).
    void CloseUnkept();

private:
    static uint32_t NowTick();
    // Closes one candidate's socket; it stays listed as failed.
    void CloseAt(uint32_t nIndex);

    std::vector<platform::Socket> m_vecSockets;
    std::vector<uint16_t> m_vecPorts;
    std::vector<platform::ConnectState> m_vecStates;
    std::vector<bool> m_vecKept;
    std::vector<uint32_t> m_vecFailedAt;  // tick when the failure was seen; 0: not yet
};

template <typename Start>
void ConnectCandidates::RetryFailed(Start&& fnStart) {
    const uint32_t nWatched = Count() < kMaxWatched ? Count() : kMaxWatched;
    for (uint32_t i = 0; i < nWatched; ++i) {
        if (m_vecStates[i] != platform::ConnectState::kFailed || m_vecKept[i]) continue;
        const uint32_t nNow = NowTick();
        if (m_vecFailedAt[i] == 0) {
            m_vecFailedAt[i] = nNow | 1u;  // never 0
            continue;
        }
        if (static_cast<uint32_t>(nNow - m_vecFailedAt[i]) < kRetryDelayMs) continue;
        CloseAt(i);
        const platform::Socket sock = fnStart(m_vecPorts[i]);
        m_vecFailedAt[i] = nNow | 1u;
        if (sock == platform::kInvalidSocket) continue;
        m_vecSockets[i] = sock;
        m_vecStates[i] = platform::ConnectState::kPending;
        m_vecFailedAt[i] = 0;
    }
}
