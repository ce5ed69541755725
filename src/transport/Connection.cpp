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

// The options every candidate socket gets, in this order.
struct CandidateOption {
    int32_t (*fnSet)(platform::Socket sock, int32_t nTimeoutMs);
    const char* szFailure;  // logged at WARN with the socket error
};
constexpr CandidateOption kCandidateOptions[] = {
    {[](platform::Socket sock, int32_t) { return platform::SetOobInline(sock, true); },
     "OpenConnect setsockopt(SO_OOBINLINE) failed %d"},
    {[](platform::Socket sock, int32_t) { return platform::SetNoDelay(sock, true); },
     "OpenConnect setsockopt(TCP_NODELAY) failed %d"},
    {[](platform::Socket sock, int32_t nMs) { return platform::SetSendTimeout(sock, nMs); },
     "OpenConnect setsockopt(SO_SNDTIMEO) failed %d"},
    {[](platform::Socket sock, int32_t nMs) { return platform::SetRecvTimeout(sock, nMs); },
     "OpenConnect setsockopt(SO_RCVTIMEO) failed %d"},
    {[](platform::Socket sock, int32_t) { return platform::SetNonBlocking(sock, true); },
     "OpenConnect ioctlsocket(FIONBIO, 1) failed %d"},
};

}  // namespace

int32_t ProtocolBase::OpenConnect(const char* szAddress, std::vector<uint16_t>& vecPort, bool bNoDispatcher,
                                  int32_t nConnectTimeout) {
    const char* szAddressText = szAddress ? szAddress : "";
    VLOG(GetLogWriter(), LOG_DEBUG, "OpenConnect %s %d %d %d", szAddressText, static_cast<int>(vecPort.size()),
         bNoDispatcher ? 1 : 0, static_cast<int>(nConnectTimeout));

    std::lock_guard<std::recursive_mutex> connectGuard(m_connectLock);
    if (IsInMsgPump()) return SET_ERROR(ErrorCode::kReentryRefused, "ProtocolBase::OpenConnect", "");
    if (!m_bSocketLibraryStarted) {
        // Where the library does not start, the first socket call below reports it.
        platform::StartSocketLibrary();
        m_bSocketLibraryStarted = true;
    }
    m_nConnectFailures = 0;
    CloseConnect();
    if (m_channel.GetSocket() != platform::kInvalidSocket) return SET_ERROR(ErrorCode::kNetworkThreadBusy, "", "");
    if (vecPort.empty()) return SET_ERROR(ErrorCode::kEmptyPortList, "", "");
    // Nothing can ever connect to such an address, nor to port 0: no need to
    // wait out the limit.
    const bool bSomePort = std::any_of(vecPort.begin(), vecPort.end(), [](uint16_t nPort) { return nPort != 0; });
    if (!platform::IsIPv4AddressText(szAddress) || !bSomePort)
        return SET_ERROR(ErrorCode::kNoConnection, szAddressText, PortListText(vecPort));

    ConnectCandidates candidates;
    candidates.Reserve(vecPort.size());
    for (size_t i = 0; i < vecPort.size(); ++i) {
        const platform::Socket sock = StartCandidate(szAddress, vecPort[i]);
        if (sock == platform::kInvalidSocket) return SET_ERROR(-platform::GetLastSocketError(), "", "");
        candidates.Add(sock, vecPort[i]);
        if (i + 1 < vecPort.size()) platform::Sleep(kWaitSliceMs);
    }

    bool bHandshakeTried = false;
    if (!AcceptFirstCandidate(szAddress, candidates, nConnectTimeout, bHandshakeTried)) {
        if (!m_bWaitsInterrupted) m_nConnectFailures.fetch_add(1, std::memory_order_relaxed);  // the limit
        if (bHandshakeTried) return SET_ERROR(ErrorCode::kHandshakeFailed, "", "");
        return SET_ERROR(ErrorCode::kNoConnection, szAddressText, PortListText(vecPort));
    }
    return StartConnectionThreads(bNoDispatcher);
}

bool ProtocolBase::AcceptFirstCandidate(const char* szAddress, ConnectCandidates& candidates, int32_t nConnectTimeout,
                                        bool& bHandshakeTried) {
    const uint32_t nStart = platform::GetTickCount();
    const int64_t nLimitMs = static_cast<int64_t>(nConnectTimeout) * 1000;
    const uint32_t nWatched = std::min(candidates.Count(), ConnectCandidates::kMaxWatched);
    while (platform::MsSince(nStart) < nLimitMs && !m_bWaitsInterrupted) {
        candidates.WaitForConnects(kWaitSliceMs, m_interruptWake);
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
            VLOG(GetLogWriter(), LOG_INFO, "OpenConnect use port# %hu sock:%d", candidates.PortAt(i),
                 static_cast<int>(sock));
            return true;  // no pumping after the pass that accepted a socket
        }
        // A peer that refused (it may be restarting) is asked again until the limit.
        candidates.RetryFailed([&](uint16_t nPort) {
            m_nConnectFailures.fetch_add(1, std::memory_order_relaxed);
            return StartCandidate(szAddress, nPort);
        });
        m_bInMsgPump = true;
        PumpMessages();
        m_bInMsgPump = false;
    }
    return false;
}

int32_t ProtocolBase::StartConnectionThreads(bool bNoDispatcher) {
    if (m_pDispatcherThread) {
        if (m_pDispatcherThread->joinable()) m_pDispatcherThread->join();
        m_pDispatcherThread.reset();
    }
    m_nConnectionId.fetch_add(1);
    m_bRunning = true;
    // Each start that fails closes the connection and records the same code.
    const auto Failed = [this](const char* szWhat) {
        CloseConnect();
        return SET_ERROR(ErrorCode::kCreateObjectFailed, szWhat, "");
    };
    try {
        m_pThreadGroup.reset(new ThreadGroup());
    } catch (const std::bad_alloc&) {
        return Failed("m_pThreadGroup");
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
        return Failed("m_pThreadGroup");
    }
    if (bNoDispatcher) return 0;
    try {
        m_pDispatcherThread.reset(new std::thread([this] { DispatcherThread(); }));
    } catch (const std::exception&) {
        return Failed("m_pDispatcherThread");
    }
    return 0;
}

platform::Socket ProtocolBase::StartCandidate(const char* szAddress, uint16_t nPort) {
    const platform::Socket sock = platform::CreateTcpSocket();
    if (sock == platform::kInvalidSocket) return sock;
    const int32_t nSocketTimeoutMs = TimeLimitMs(m_nSndRcvTimeout);
    // Each option in turn; a failure is logged and the attempt goes on.
    for (const CandidateOption& option : kCandidateOptions) {
        if (option.fnSet(sock, nSocketTimeoutMs) != 0)
            VLOG(GetLogWriter(), LOG_WARN, option.szFailure, platform::GetLastSocketError());
    }
    // Normally "in progress"; the waits tell how the attempt ends.
    platform::StartConnect(sock, szAddress, nPort);
    return sock;
}

void ProtocolBase::InterruptWaits() {
    m_bWaitsInterrupted = true;
    platform::SignalWake(m_interruptWake);
    WakeWaiters();
}

void ProtocolBase::ResumeWaits() {
    m_bWaitsInterrupted = false;
    platform::ClearWake(m_interruptWake);
}

void ProtocolBase::CloseConnect() {
    std::lock_guard<std::recursive_mutex> connectGuard(m_connectLock);
    VLOG(GetLogWriter(), LOG_DEBUG, "CloseConnect %d sock:%d", m_bRunning ? 1 : 0,
         static_cast<int>(m_channel.GetSocket()));
    // The close a closer thread makes for its connection: when that connection
    // was already replaced by a newer one, the newer one is left alone. Later
    // calls on the same thread are ordinary closes.
    uint32_t nClosingConnection = 0;
    if (TakeOwnClosing(nClosingConnection)) {
        if (nClosingConnection != m_nConnectionId.load()) {
            VLOG(GetLogWriter(), LOG_DEBUG, "CloseConnect connection %u already closed, %u stays open",
                 static_cast<unsigned>(nClosingConnection), static_cast<unsigned>(m_nConnectionId.load()));
            return;
        }
    }
    m_bRunning = false;
    m_channel.Interrupt();  // a wait for data, or a send or receive in progress, ends now
    WakeWaiters();          // a wait for the peer's state ends with the connection
    // The dispatcher checks the flag under the queue lock before it waits, so
    // taking the lock here means the notice cannot fall before its wait.
    { std::lock_guard<std::recursive_mutex> queueGuard(m_queueLock); }
    m_eventCond.notify_all();
    if (m_pThreadGroup) {
        m_pThreadGroup->JoinAll();
        m_pThreadGroup.reset();
    }
    if (m_channel.GetSocket() != platform::kInvalidSocket) m_channel.CloseSocket();
}
