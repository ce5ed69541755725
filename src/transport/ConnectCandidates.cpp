#include "transport/ConnectCandidates.h"

#include <algorithm>

#include "platform/Clock.h"

ConnectCandidates::~ConnectCandidates() { CloseUnkept(); }

void ConnectCandidates::Reserve(size_t nCount) {
    m_sockets.reserve(nCount);
    m_ports.reserve(nCount);
    m_states.reserve(nCount);
    m_kept.reserve(nCount);
    m_failedAt.reserve(nCount);
}

void ConnectCandidates::Add(platform::Socket sock, uint16_t nPort) {
    m_sockets.push_back(sock);
    m_ports.push_back(nPort);
    m_states.push_back(platform::ConnectState::kPending);
    m_kept.push_back(false);
    m_failedAt.push_back(0);
}

void ConnectCandidates::WaitForConnects(int32_t nTimeoutMs) {
    const uint32_t nWatched = std::min(Count(), kMaxWatched);
    // A wait that fails at once must not turn the caller's loop into a busy one.
    if (platform::WaitForConnects(m_sockets.data(), m_states.data(), nWatched, nTimeoutMs) < 0)
        platform::Sleep(static_cast<uint32_t>(nTimeoutMs > 0 ? nTimeoutMs : 0));
}

bool ConnectCandidates::IsConnected(uint32_t nIndex) const {
    return m_states[nIndex] == platform::ConnectState::kConnected;
}

void ConnectCandidates::CloseUnkept() {
    for (uint32_t i = 0; i < Count(); ++i) {
        if (!m_kept[i]) CloseAt(i);
    }
}

uint32_t ConnectCandidates::NowTick() { return platform::GetTickCount(); }

void ConnectCandidates::CloseAt(uint32_t nIndex) {
    if (m_sockets[nIndex] == platform::kInvalidSocket) return;
    platform::CloseSocket(m_sockets[nIndex]);
    m_sockets[nIndex] = platform::kInvalidSocket;
    m_states[nIndex] = platform::ConnectState::kFailed;
}
