// The receive thread: waits for data, takes it in in blocks, finds each frame
// by its prefix in memory, reads its code and routes it as the awaited answer,
// an event (handed to its handler here, or queued for the dispatcher thread),
// or an exceptional event whose payload stays unread. When the peer closes or
// a read fails it records the error and leaves the closing to a closer
// thread, since it cannot join itself. The log lines the peer's frames cause
// are bounded per second (LogBudget).
//
// The prefixes are taken once per frame under the prefix lock, which is held
// only for that: a prefix change never waits for a peer that sends slowly or
// not at all, and applies from the next frame on.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/Clock.h"
#include "transport/ProtocolBase.h"

namespace {

bool IsHandlerFailure(int32_t nResult) { return nResult == 0 || nResult == -1; }

}  // namespace

void ProtocolBase::NetworkThread() {
    // Fixed for this thread's life: the next OpenConnect joins this thread first.
    const uint32_t nConnectionId = m_nConnectionId.load();
    VLOG(GetLogWriter(), LOG_DEBUG, "NetworkThread begin sock:%d", static_cast<int>(GetSocket()));
    ReceiveState state;
    m_peerLogBudget.Reset(platform::GetTickCount());

    bool bWaitForData = true;
    while (m_bRunning) {
        if (bWaitForData) {
            // Between floods the budget's window moves on by the clock.
            m_peerLogBudget.Refresh(platform::GetTickCount());
            if (m_peerLogBudget.ReportDue()) ReportLeftOutLines(false);
            // Data, the peer's close or a close of ours end the wait at once.
            const int32_t nReady = m_channel.WaitReadable(kIdleWaitMs);
            if (nReady < 0) {
                RecordReceiveFailure(__LINE__);
                break;
            }
            if (nReady == 0) continue;
        }
        FrameOutcome outcome = FrameOutcome::kFailed;
        try {
            outcome = ReceiveFrame(state);
        } catch (const std::bad_alloc&) {
            SET_ERROR(ErrorCode::kOutOfMemory, "payload", "");
        }
        if (outcome == FrameOutcome::kFailed) break;
        if (m_peerLogBudget.ReportDue()) ReportLeftOutLines(false);
        // Frames already received are read before the next wait.
        bWaitForData = outcome == FrameOutcome::kNeedData || m_channel.BufferedBytes() == 0;
    }
    ReportLeftOutLines(true);

    if (m_channel.GetSocket() != platform::kInvalidSocket) {
        if (m_bRunning) StartCloseThread(nConnectionId);
        m_bRunning = false;
        WakeWaiters();  // a wait for the peer's state ends with the connection
    }
    VLOG(GetLogWriter(), LOG_DEBUG, "NetworkThread end sock:%d", static_cast<int>(GetSocket()));
}

void ProtocolBase::TakePrefixes(ReceiveState& state) {
    const uint32_t nVersion = m_nPrefixVersion.load();
    if (nVersion == state.nPrefixVersion) return;
    std::lock_guard<std::recursive_mutex> prefixGuard(m_prefixLock);
    state.frameReader.SetPrefixes(m_strCmdPrefix, m_strCustCmdPrefix);
    state.nPrefixVersion = m_nPrefixVersion.load();
}

ProtocolBase::FrameOutcome ProtocolBase::ReceiveFrame(ReceiveState& state) {
    TakePrefixes(state);
    m_bPeerLinesFree.store(false, std::memory_order_relaxed);
    // What the log takes, looked at once per frame.
    const LogWriter* pLog = GetLogWriter();
    m_nPeerLogLevel = pLog->GetOutputRoutine() != nullptr ? pLog->GetMaxLevel() : -1;
    if (state.frameReader.HasPrefix()) {
        const FrameOutcome outcome = MatchPrefix(state);
        if (outcome != FrameOutcome::kDone) return outcome;
        if (state.bCustomPrefixFrame) {
            platform::ClearLastSocketError();
            if (IsHandlerFailure(OnCustomPrefix())) return RecordReceiveFailure(__LINE__);
            return FrameOutcome::kDone;
        }
    }
    char chCode = 0;
    if (RecvPayload(&chCode, 1) < 1) return RecordReceiveFailure(__LINE__);
    const FrameOutcome outcome = RouteFrame(static_cast<uint8_t>(chCode), state);
    if (outcome == FrameOutcome::kDone) AfterFrame();
    return outcome;
}

ProtocolBase::FrameOutcome ProtocolBase::MatchPrefix(ReceiveState& state) {
    const size_t nPrefix = state.frameReader.PrefixBytes();
    // Takes in a block of what the socket holds when fewer bytes are there
    // than a prefix has; a flood is then read a block at a time.
    if (m_channel.BufferedBytes() < nPrefix && m_channel.TakeInAvailable(nPrefix) < 0)
        return RecordReceiveFailure(__LINE__);
    size_t nBuffered = 0;
    const char* pData = m_channel.BufferedData(nBuffered);
    const FrameReader::Match match = state.frameReader.Find(pData, nBuffered);
    if (match.nStray > 0) {
        LogStrayBytes(pData, match.nStray);
        m_channel.Discard(match.nStray);
        nBuffered -= match.nStray;
    }
    if (match.start == FrameReader::Start::kNeedData) {
        // Not a failure: the next readable wait brings the rest.
        if (AdmitPeerLine(LOG_DEBUG))
            VLOG(GetLogWriter(), LOG_DEBUG, "NetworkThread no enough data to match prefix %d sock:%d",
                 static_cast<int>(nBuffered), static_cast<int>(GetSocket()));
        return FrameOutcome::kNeedData;
    }
    state.bCustomPrefixFrame = match.start == FrameReader::Start::kCustomPrefix;
    m_channel.Discard(nPrefix);
    return FrameOutcome::kDone;
}

void ProtocolBase::LogStrayBytes(const char* pData, size_t nBytes) {
    if (LOG_NOTICE > m_nPeerLogLevel) return;  // not written anyway
    size_t nLogged = 0;
    while (nLogged < nBytes && AdmitPeerLine(LOG_NOTICE)) {
        VLOG(GetLogWriter(), LOG_NOTICE, "NetworkThread unknown prefix data 0x%02X sock:%d",
             static_cast<unsigned>(static_cast<uint8_t>(pData[nLogged])), static_cast<int>(GetSocket()));
        ++nLogged;
    }
    if (nLogged < nBytes) {
        // The one that did not pass is counted already.
        const size_t nRest = nBytes - nLogged - 1;
        m_peerLogBudget.LeaveOut(LOG_NOTICE, static_cast<uint32_t>(std::min<size_t>(nRest, UINT32_MAX)));
    }
}

ProtocolBase::FrameOutcome ProtocolBase::RouteFrame(uint8_t byCode, ReceiveState& state) {
    std::string& strPayload = state.strPayload;
    // Only a code that may be the awaited answer needs the send lock to tell.
    if (byCode == m_byPendingAnswer.load()) {
        std::unique_lock<std::recursive_mutex> sendGuard(m_sendLock);
        if (byCode == m_byPendingAnswer) {
            if (AdmitPeerLine(LOG_INFO))
                VLOG(GetLogWriter(), LOG_INFO, "<== NetworkThread got response 0x%02X sock:%d",
                     static_cast<unsigned>(byCode), static_cast<int>(GetSocket()));
            const RecvHandler pHandler = m_recvHandlers[byCode];
            platform::ClearLastSocketError();
            if (IsHandlerFailure((this->*pHandler)(strPayload))) return RecordReceiveFailure(__LINE__);
            m_byPendingAnswer = 0;
            sendGuard.unlock();
            m_respCond.notify_all();
            return FrameOutcome::kDone;
        }
    }
    const EventHandler pEventHandler = m_eventHandlers[byCode];
    if (pEventHandler == &ProtocolBase::OnUnknownCommand) {
        if (AdmitPeerLine(LOG_NOTICE))
            VLOG(GetLogWriter(), LOG_NOTICE, "<== NetworkThread got exceptional event 0x%02X sock:%d",
                 static_cast<unsigned>(byCode), static_cast<int>(GetSocket()));
        return FrameOutcome::kDone;
    }
    const RecvHandler pHandler = m_recvHandlers[byCode];
    platform::ClearLastSocketError();
    if (IsHandlerFailure((this->*pHandler)(strPayload))) return RecordReceiveFailure(__LINE__);
    if (AdmitPeerLine(LOG_INFO))
        VLOG(GetLogWriter(), LOG_INFO, "<== NetworkThread got event 0x%02X, len=%d sock:%d",
             static_cast<unsigned>(byCode), static_cast<int>(strPayload.size()), static_cast<int>(GetSocket()));
    if (m_bInlineEvents[byCode]) {
        // Handled here, in arrival order among the events of its code.
        const int32_t nResult = (this->*pEventHandler)(strPayload.c_str());
        OnEventHandled(byCode, nResult);
        return FrameOutcome::kDone;
    }
    bool bQueued = false;
    {
        std::lock_guard<std::recursive_mutex> queueGuard(m_queueLock);
        bQueued = m_eventQueue.Push(byCode, strPayload);
    }
    if (bQueued) {
        m_eventCond.notify_all();
    } else if (AdmitPeerLine(LOG_WARN)) {
        VLOG(GetLogWriter(), LOG_WARN, "NetworkThread event queue full, event 0x%02X len=%d dropped sock:%d",
             static_cast<unsigned>(byCode), static_cast<int>(strPayload.size()), static_cast<int>(GetSocket()));
    }
    return FrameOutcome::kDone;
}

int32_t ProtocolBase::RecvPayload(char* pBuffer, int32_t nLength) {
    size_t nBuffered = 0;
    const char* pData = m_channel.BufferedData(nBuffered);
    if (nLength <= 0 || pBuffer == nullptr || nBuffered < static_cast<size_t>(nLength))
        return m_channel.RecvExact(pBuffer, nLength, 0);
    std::memcpy(pBuffer, pData, static_cast<size_t>(nLength));
    m_channel.Discard(static_cast<size_t>(nLength));
    return nLength;
}

bool ProtocolBase::AdmitPeerLine(int32_t nLevel) {
    if (nLevel > m_nPeerLogLevel) return false;  // not written anyway
    if (m_bPeerLinesFree.load(std::memory_order_relaxed)) return true;
    return m_peerLogBudget.Admit(nLevel, [] { return platform::GetTickCount(); });
}

void ProtocolBase::ReportLeftOutLines(bool bNow) {
    if (!bNow && !m_peerLogBudget.ReportDue()) return;
    int32_t nLevel = LOG_NOTICE;
    if (const uint32_t nLeftOut = m_peerLogBudget.TakeLeftOut(nLevel))
        VLOG(GetLogWriter(), nLevel, "NetworkThread %u log lines of the peer's frames left out sock:%d",
             static_cast<unsigned>(nLeftOut), static_cast<int>(GetSocket()));
}

ProtocolBase::FrameOutcome ProtocolBase::RecordReceiveFailure(int32_t nLine) {
    // A read that a close in progress cut short is the end that was asked for.
    if (!m_bRunning) return FrameOutcome::kFailed;
    const int nError = platform::GetLastSocketError();
    const int32_t nCode = nError != 0 ? -nError : ErrorCode::kGracefulClose;
    SetError(nCode, "", "", VELMORIN_SOURCE_FILE, nLine);
    return FrameOutcome::kFailed;
}

void ProtocolBase::StartCloseThread(uint32_t nConnectionId) {
    try {
        // An earlier closer thread may still be inside CloseConnect, about to
        // join this very thread: never wait for it here. It is kept until it
        // has finished and released then, or by the destructor.
        if (m_pCloseThread) m_retiredCloseThreads.push_back(std::move(m_pCloseThread));
        m_retiredCloseThreads.erase(std::remove_if(m_retiredCloseThreads.begin(), m_retiredCloseThreads.end(),
                                                   [](const std::unique_ptr<CloseThread>& pThread) {
                                                       return pThread->IsFinished();
                                                   }),
                                    m_retiredCloseThreads.end());
        m_pCloseThread.reset(new CloseThread([this, nConnectionId] {
            ClosingThread closing{std::this_thread::get_id(), nConnectionId, nullptr};
            ListClosingThread(closing);
            OnConnectClose();
            UnlistClosingThread(closing);
        }));
    } catch (const std::exception&) {
        VLOG(GetLogWriter(), LOG_CRIT, "NetworkThread cannot start the closer thread sock:%d",
             static_cast<int>(GetSocket()));
    }
}
