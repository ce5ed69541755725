// The receive thread: waits for data, finds each frame by its prefix, reads
// its code and routes it as the awaited answer, an event for the dispatcher
// thread, or an exceptional event whose payload stays unread. When the peer
// closes or a read fails it records the error and leaves the closing to a
// closer thread, since it cannot join itself.
#include <algorithm>
#include <new>

#include "platform/Clock.h"
#include "transport/ProtocolBase.h"

namespace {

bool IsHandlerFailure(int32_t nResult) { return nResult == 0 || nResult == -1; }

}  // namespace

void ProtocolBase::NetworkThread() {
    // Fixed for this thread's life: the next OpenConnect joins this thread first.
    const uint32_t nConnectionId = m_nConnectionId.load();
    VLOG(GetLogWriter(), LOG_DEBUG, "NetworkThread begin sock:%d", GetSocket());
    std::string strPayload;
    std::string strWindow;

    while (m_bRunning) {
        const int32_t nReady = platform::WaitReadable(m_channel.GetSocket(), kWaitSliceMs);
        if (nReady < 0) {
            RecordReceiveFailure(__LINE__);
            break;
        }
        if (nReady == 0) continue;
        FrameOutcome outcome = FrameOutcome::kFailed;
        try {
            outcome = ReceiveFrame(strPayload, strWindow);
        } catch (const std::bad_alloc&) {
            SET_ERROR(-6527003, "payload", "");
        }
        if (outcome != FrameOutcome::kDone) break;
    }

    if (m_channel.GetSocket() != platform::kInvalidSocket) {
        if (m_bRunning) StartCloseThread(nConnectionId);
        m_bRunning = false;
    }
    VLOG(GetLogWriter(), LOG_DEBUG, "NetworkThread end sock:%d", GetSocket());
}

ProtocolBase::FrameOutcome ProtocolBase::ReceiveFrame(std::string& strPayload, std::string& strWindow) {
    std::lock_guard<std::recursive_mutex> prefixGuard(m_prefixLock);
    if (!m_strCmdPrefix.empty()) {
        switch (MatchPrefix(strWindow)) {
            case PrefixMatch::kCommand:
                break;
            case PrefixMatch::kCustom: {
                platform::ClearLastSocketError();
                if (IsHandlerFailure(OnCustomPrefix())) {
                    RecordReceiveFailure(__LINE__);
                    return FrameOutcome::kFailed;
                }
                return FrameOutcome::kDone;
            }
            case PrefixMatch::kIncomplete:
                return FrameOutcome::kDone;
            case PrefixMatch::kStopped:
                return FrameOutcome::kStopped;
            case PrefixMatch::kFailed:
                return FrameOutcome::kFailed;
        }
    }
    char chCode = 0;
    if (m_channel.RecvExact(&chCode, 1, 0) < 1) {
        RecordReceiveFailure(__LINE__);
        return FrameOutcome::kFailed;
    }
    const FrameOutcome outcome = RouteFrame(static_cast<uint8_t>(chCode), strPayload);
    if (outcome == FrameOutcome::kDone) AfterFrame();
    return outcome;
}

ProtocolBase::PrefixMatch ProtocolBase::MatchPrefix(std::string& strWindow) {
    // Sized per frame, so that a prefix of another length set during a
    // connection applies from the next frame on.
    const int32_t nPrefix = static_cast<int32_t>(m_strCmdPrefix.size());
    strWindow.resize(m_strCmdPrefix.size());
    for (;;) {
        if (!m_bRunning) return PrefixMatch::kStopped;
        const int32_t nPeeked = m_channel.RecvExact(&strWindow[0], nPrefix, TcpChannel::kPeek);
        if (nPeeked < 1) {
            RecordReceiveFailure(__LINE__);
            return PrefixMatch::kFailed;
        }
        if (nPeeked < nPrefix) {
            VLOG(GetLogWriter(), LOG_DEBUG, "NetworkThread no enough data to match prefix %d sock:%d", nPeeked,
                 GetSocket());
            platform::Sleep(kWaitSliceMs);
            return PrefixMatch::kIncomplete;
        }
        if (strWindow == m_strCmdPrefix || strWindow == m_strCustCmdPrefix) break;
        VLOG(GetLogWriter(), LOG_NOTICE, "NetworkThread unknown prefix data 0x%02X sock:%d",
             static_cast<unsigned>(static_cast<uint8_t>(strWindow[0])), GetSocket());
        char chDropped = 0;
        if (m_channel.RecvExact(&chDropped, 1, 0) < 1) {
            RecordReceiveFailure(__LINE__);
            return PrefixMatch::kFailed;
        }
    }
    if (m_channel.RecvExact(&strWindow[0], nPrefix, 0) < 1) {
        RecordReceiveFailure(__LINE__);
        return PrefixMatch::kFailed;
    }
    return strWindow == m_strCmdPrefix ? PrefixMatch::kCommand : PrefixMatch::kCustom;
}

ProtocolBase::FrameOutcome ProtocolBase::RouteFrame(uint8_t byCode, std::string& strPayload) {
    {
        std::unique_lock<std::recursive_mutex> sendGuard(m_sendLock);
        if (byCode == m_byPendingAnswer) {
            VLOG(GetLogWriter(), LOG_INFO, "<== NetworkThread got response 0x%02X sock:%d",
                 static_cast<unsigned>(byCode), GetSocket());
            const RecvHandler pHandler = m_recvHandlers[byCode];
            platform::ClearLastSocketError();
            if (IsHandlerFailure((this->*pHandler)(strPayload))) {
                RecordReceiveFailure(__LINE__);
                return FrameOutcome::kFailed;
            }
            m_byPendingAnswer = 0;
            sendGuard.unlock();
            m_respCond.notify_all();
            return FrameOutcome::kDone;
        }
    }
    if (m_eventHandlers[byCode] == &ProtocolBase::OnUnknownCommand) {
        VLOG(GetLogWriter(), LOG_NOTICE, "<== NetworkThread got exceptional event 0x%02X sock:%d",
             static_cast<unsigned>(byCode), GetSocket());
        return FrameOutcome::kDone;
    }
    const RecvHandler pHandler = m_recvHandlers[byCode];
    platform::ClearLastSocketError();
    if (IsHandlerFailure((this->*pHandler)(strPayload))) {
        RecordReceiveFailure(__LINE__);
        return FrameOutcome::kFailed;
    }
    VLOG(GetLogWriter(), LOG_INFO, "<== NetworkThread got event 0x%02X, len=%d sock:%d", static_cast<unsigned>(byCode),
         static_cast<int>(strPayload.size()), GetSocket());
    bool bQueued = false;
    {
        std::lock_guard<std::recursive_mutex> queueGuard(m_queueLock);
        bQueued = m_eventQueue.Push(byCode, strPayload);
    }
    if (bQueued) {
        m_eventCond.notify_all();
    } else {
        VLOG(GetLogWriter(), LOG_WARN, "NetworkThread event queue full, event 0x%02X len=%d dropped sock:%d",
             static_cast<unsigned>(byCode), static_cast<int>(strPayload.size()), GetSocket());
    }
    return FrameOutcome::kDone;
}

void ProtocolBase::RecordReceiveFailure(int32_t nLine) {
    const int nError = platform::GetLastSocketError();
    const int32_t nCode = nError != 0 ? -nError : -6528002;
    SetError(nCode, "", "", VELMORIN_SOURCE_FILE, nLine);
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
            t_pClosingObject = this;
            t_nClosingConnection = nConnectionId;
            OnConnectClose();
            t_pClosingObject = nullptr;
        }));
    } catch (const std::exception&) {
        VLOG(GetLogWriter(), LOG_CRIT, "NetworkThread cannot start the closer thread sock:%d", GetSocket());
    }
}
