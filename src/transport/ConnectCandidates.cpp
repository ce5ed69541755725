/*
 * Keeps the candidates in parallel arrays, where one index means the same candidate in each.
 * OpenConnect reserves and adds them; AcceptFirstCandidate then waits, checks and retries until
 * one passes the handshake. That one is marked kept, so the destructor leaves its socket open for
 * the channel.
 */
#include "transport/ConnectCandidates.h"

#include <algorithm>

#include "platform/Clock.h"

ConnectCandidates::~ConnectCandidates() { CloseUnkept(); }

void ConnectCandidates::Reserve(size_t nCount) {
    m_vecSockets.reserve(nCount);
    m_vecPorts.reserve(nCount);
    m_vecStates.reserve(nCount);
    m_vecKept.reserve(nCount);
    m_vecFailedAt.reserve(nCount);
}

void ConnectCandidates::Add(platform::Socket sock, uint16_t nPort) {
    m_vecSockets.push_back(sock);
    m_vecPorts.push_back(nPort);
    m_vecStates.push_back(platform::ConnectState::kPending);
    m_vecKept.push_back(false);
    m_vecFailedAt.push_back(0);
}

void ConnectCandidates::WaitForConnects(int32_t nTimeoutMs, platform::WakeHandle wake) {
    // With 70 candidates only the first 64 are waited on; the other six stay pending and never
    // count as connected.
    const uint32_t nWatched = std::min(Count(), kMaxWatched);
    // A wait that fails at once must not turn the caller's loop into a busy one.
    if (platform::WaitForConnects(m_vecSockets.data(), m_vecStates.data(), nWatched, nTimeoutMs, wake) < 0)
        platform::Sleep(static_cast<uint32_t>(nTimeoutMs > 0 ? nTimeoutMs : 0));
}

bool ConnectCandidates::IsConnected(uint32_t nIndex) const {
    return m_vecStates[nIndex] == platform::ConnectState::kConnected;
}

void ConnectCandidates::CloseUnkept() {
    for (uint32_t i = 0; i < Count(); ++i) {
        if (!m_vecKept[i]) CloseAt(i);
    }
}

uint32_t ConnectCandidates::NowTick() { return platform::GetTickCount(); }

void ConnectCandidates::CloseAt(uint32_t nIndex) {
    // The invalid mark left by an earlier close makes a second call harmless, so no socket is
    // closed twice.
    if (m_vecSockets[nIndex] == platform::kInvalidSocket) return;
    platform::CloseSocket(m_vecSockets[nIndex]);
    m_vecSockets[nIndex] = platform::kInvalidSocket;
    m_vecStates[nIndex] = platform::ConnectState::kFailed;
}
