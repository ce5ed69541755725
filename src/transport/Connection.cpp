// Connection setup and teardown: OpenConnect tries every candidate port at
// once and keeps the first socket that connects and passes ServerHandshake;
// CloseConnect stops the receive thread and closes the socket.
#include <algorithm>
#include <new>
#include <string>
#include <exception>

#include "platform/Clock.h"
#include "platform/SystemError.h"
#include "transport/ConnectCandidates.h"
#include "transport/ProtocolBase.h"

namespace {

// The ports as decimal text, each followed by one blank.
std::string PortListText(const std::vector<uint16_t>& vecPort) {
    std::string strText;
    for (uint16_t nPort : vecPort) {
        strText += std::to_string(nPort);
        strText += ' ';
    }
    return strText;
}

// Seconds to milliseconds, clamped to what the socket options take.
int32_t TimeLimitMs(int32_t nSeconds) {
    const int64_t nMs = static_cast<int64_t>(nSeconds) * 1000;
    return static_cast<int32_t>(std::clamp<int64_t>(nMs, INT32_MIN, INT32_MAX));
}

bool Elapsed(uint32_t nStart, int64_t nLimitMs) {
    return static_cast<int64_t>(static_cast<uint32_t>(platform::GetTickCount() - nStart)) >= nLimitMs;
}

}  // namespace

int32_t ProtocolBase::OpenConnect(const char* szAddress, std::vector<uint16_t>& vecPort, bool bNoDispatcher,
                                  int32_t nConnectTimeout) {
    const char* szAddressText = szAddress ? szAddress : "";
    VLOG(GetLogWriter(), LOG_DEBUG, "OpenConnect %s %d %d %d", szAddressText, static_cast<int>(vecPort.size()),
         bNoDispatcher ? 1 : 0, static_cast<int>(nConnectTimeout));

    std::lock_guard<std::recursive_mutex> connectGuard(m_connectLock);
    if (IsInMsgPump()) {
        SET_ERROR(-6527002, "ProtocolBase::OpenConnect", "");
        return -6527002;
    }
    CloseConnect();
    if (m_channel.GetSocket() != platform::kInvalidSocket) {
        SET_ERROR(-6528005, "", "");
        return -6528005;
    }
    if (vecPort.empty()) {
        SET_ERROR(-6528004, "", "");
        return -6528004;
    }

    if (!platform::IsIPv4AddressText(szAddress)) {
        // Nothing can ever connect to it: no need to wait out the time limit.
        SET_ERROR(-6528001, szAddressText, PortListText(vecPort));
        return -6528001;
    }

    ConnectCandidates candidates;
    candidates.Reserve(vecPort.size());
    for (size_t i = 0; i < vecPort.size(); ++i) {
        const platform::Socket sock = StartCandidate(szAddress, vecPort[i]);
        if (sock == platform::kInvalidSocket) {
            const int32_t nCode = -platform::GetLastSocketError();
            SET_ERROR(nCode, "", "");
            return nCode;
        }
        candidates.Add(sock, vecPort[i]);
        if (i + 1 < vecPort.size()) platform::Sleep(kWaitSliceMs);
    }

    const uint32_t nStart = platform::GetTickCount();
    const int64_t nLimitMs = static_cast<int64_t>(nConnectTimeout) * 1000;
    const uint32_t nWatched = std::min(candidates.Count(), ConnectCandidates::kMaxWatched);
    bool bHandshakeTried = false;
    while (!Elapsed(nStart, nLimitMs) && !m_bWaitsInterrupted) {
        candidates.WaitForConnects(kWaitSliceMs);
        for (uint32_t i = 0; i < nWatched; ++i) {
            if (!candidates.IsConnected(i)) continue;
            bHandshakeTried = true;
            const platform::Socket sock = candidates.SocketAt(i);
            if (ServerHandshake(sock) < 0) continue;
            if (platform::SetNonBlocking(sock, false) != 0)
                VLOG(GetLogWriter(), LOG_CRIT, "OpenConnect ioctlsocket(FIONBIO, 0) failed %d",
                     platform::GetLastSocketError());
            candidates.Keep(i);
            m_channel.Attach(sock);
            VLOG(GetLogWriter(), LOG_INFO, "OpenConnect use port# %hu sock:%d", candidates.PortAt(i), sock);
            break;
        }
        if (m_channel.GetSocket() != platform::kInvalidSocket) break;
        // A peer that refused (it may be restarting) is asked again until the limit.
        candidates.RetryFailed([&](uint16_t nPort) { return StartCandidate(szAddress, nPort); });
        m_bInMsgPump = true;
        PumpMessages();
        m_bInMsgPump = false;
    }

    if (m_channel.GetSocket() == platform::kInvalidSocket) {
        if (bHandshakeTried) {
            SET_ERROR(-6528006, "", "");
            return -6528006;
        }
        SET_ERROR(-6528001, szAddressText, PortListText(vecPort));
        return -6528001;
    }

    if (m_pDispatcherThread) {
        if (m_pDispatcherThread->joinable()) m_pDispatcherThread->join();
        m_pDispatcherThread.reset();
    }
    m_nConnectionId.fetch_add(1);
    m_bRunning = true;
    try {
        m_pThreadGroup.reset(new ThreadGroup());
    } catch (const std::bad_alloc&) {
        CloseConnect();
        SET_ERROR(-6527001, "m_pThreadGroup", "");
        return -6527001;
    }
    SET_ERROR(0, "", "");
    // Events of earlier connections are dropped before the receive thread
    // starts, so nothing this connection receives first is lost.
    if (!bNoDispatcher) {
        std::lock_guard<std::recursive_mutex> queueGuard(m_queueLock);
        m_eventQueue.Clear();
    }
    try {
        m_pThreadGroup->CreateThread([this] { NetworkThread(); });
    } catch (const std::exception&) {
        CloseConnect();
        SET_ERROR(-6527001, "m_pThreadGroup", "");
        return -6527001;
    }
    if (!bNoDispatcher) {
        try {
            m_pDispatcherThread.reset(new std::thread([this] { DispatcherThread(); }));
        } catch (const std::exception&) {
            CloseConnect();
            SET_ERROR(-6527001, "m_pDispatcherThread", "");
            return -6527001;
        }
    }
    candidates.CloseUnkept();
    return 0;
}

platform::Socket ProtocolBase::StartCandidate(const char* szAddress, uint16_t nPort) {
    const platform::Socket sock = platform::CreateTcpSocket();
    if (sock == platform::kInvalidSocket) return sock;
    const int32_t nSocketTimeoutMs = TimeLimitMs(m_nSndRcvTimeout);
    if (platform::SetOobInline(sock, true) != 0)
        VLOG(GetLogWriter(), LOG_WARN, "OpenConnect setsockopt(SO_OOBINLINE) failed %d", platform::GetLastSocketError());
    if (platform::SetNoDelay(sock, true) != 0)
        VLOG(GetLogWriter(), LOG_WARN, "OpenConnect setsockopt(TCP_NODELAY) failed %d", platform::GetLastSocketError());
    if (platform::SetSendTimeout(sock, nSocketTimeoutMs) != 0)
        VLOG(GetLogWriter(), LOG_WARN, "OpenConnect setsockopt(SO_SNDTIMEO) failed %d", platform::GetLastSocketError());
    if (platform::SetRecvTimeout(sock, nSocketTimeoutMs) != 0)
        VLOG(GetLogWriter(), LOG_WARN, "OpenConnect setsockopt(SO_RCVTIMEO) failed %d", platform::GetLastSocketError());
    if (platform::SetNonBlocking(sock, true) != 0)
        VLOG(GetLogWriter(), LOG_WARN, "OpenConnect ioctlsocket(FIONBIO, 1) failed %d", platform::GetLastSocketError());
    // Normally "in progress"; the waits tell how the attempt ends.
    platform::StartConnect(sock, szAddress, nPort);
    return sock;
}

void ProtocolBase::InterruptWaits() {
    m_bWaitsInterrupted = true;
    m_channel.Interrupt();
}

void ProtocolBase::ResumeWaits() { m_bWaitsInterrupted = false; }

void ProtocolBase::CloseConnect() {
    std::lock_guard<std::recursive_mutex> connectGuard(m_connectLock);
    VLOG(GetLogWriter(), LOG_DEBUG, "CloseConnect %d sock:%d", m_bRunning ? 1 : 0, m_channel.GetSocket());
    // The close a closer thread makes for its connection: when that connection
    // was already replaced by a newer one, the newer one is left alone. Later
    // calls on the same thread are ordinary closes.
    if (t_pClosingObject == this) {
        t_pClosingObject = nullptr;
        if (t_nClosingConnection != m_nConnectionId.load()) {
            VLOG(GetLogWriter(), LOG_DEBUG, "CloseConnect connection %u already closed, %u stays open",
                 static_cast<unsigned>(t_nClosingConnection), static_cast<unsigned>(m_nConnectionId.load()));
            return;
        }
    }
    m_bRunning = false;
    m_channel.Interrupt();     // a send or receive in progress ends now, not at its time limit
    m_eventCond.notify_all();  // the dispatcher thread need not wait out its slice
    if (m_pThreadGroup) {
        m_pThreadGroup->JoinAll();
        m_pThreadGroup.reset();
    }
    if (m_channel.GetSocket() != platform::kInvalidSocket) m_channel.CloseSocket();
}
