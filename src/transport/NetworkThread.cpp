// The receive thread: waits for data, finds each frame by its prefix, reads
// its code and routes it as the awaited answer, an event for the dispatcher
// thread, or an exceptional event whose payload stays unread. When the peer
// closes or a read fails it records the error and leaves the closing to a
// closer thread, since it cannot join itself.
//
// The prefixes are taken once per frame under the prefix lock, which is held
// only for that: a prefix change never waits for a peer that sends slowly or
// not at all, and applies from the next frame on.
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
    VLOG(GetLogWriter(), LOG_DEBUG, "NetworkThread begin sock:%d", static_cast<int>(GetSocket()));
    ReceiveState state;

    bool bWaitForData = true;
    while (m_bRunning) {
        if (bWaitForData) {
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
        // After a dropped stray byte the rest of the window is already peeked.
        bWaitForData = outcome != FrameOutcome::kResync;
    }
    EndLogRuns(state);

    if (m_channel.GetSocket() != platform::kInvalidSocket) {
        if (m_bRunning) StartCloseThread(nConnectionId);
        m_bRunning = false;
    }
    VLOG(GetLogWriter(), LOG_DEBUG, "NetworkThread end sock:%d", static_cast<int>(GetSocket()));
}

void ProtocolBase::TakePrefixes(ReceiveState& state) {
    const uint32_t nVersion = m_nPrefixVersion.load();
    if (nVersion == state.nPrefixVersion) return;
    std::lock_guard<std::recursive_mutex> prefixGuard(m_prefixLock);
    state.strPrefix = m_strCmdPrefix;
    state.strCustPrefix = m_strCustCmdPrefix;
    state.nPrefixVersion = m_nPrefixVersion.load();
}

ProtocolBase::FrameOutcome ProtocolBase::ReceiveFrame(ReceiveState& state) {
    TakePrefixes(state);
    if (!state.strPrefix.empty()) {
        const FrameOutcome outcome = MatchPrefix(state);
        if (outcome != FrameOutcome::kDone) return outcome;
        if (state.strWindow != state.strPrefix) {  // the custom prefix
            platform::ClearLastSocketError();
            if (IsHandlerFailure(OnCustomPrefix())) return RecordReceiveFailure(__LINE__);
            return FrameOutcome::kDone;
        }
    }
    char chCode = 0;
    if (m_channel.RecvExact(&chCode, 1, 0) < 1) return RecordReceiveFailure(__LINE__);
    const FrameOutcome outcome = RouteFrame(static_cast<uint8_t>(chCode), state);
    if (outcome == FrameOutcome::kDone) AfterFrame();
    return outcome;
}

ProtocolBase::FrameOutcome ProtocolBase::MatchPrefix(ReceiveState& state) {
    const int32_t nPrefix = static_cast<int32_t>(state.strPrefix.size());
    state.strWindow.resize(state.strPrefix.size());
    const int32_t nPeeked = m_channel.PeekAvailable(&state.strWindow[0], nPrefix);
    if (nPeeked < 0) return RecordReceiveFailure(__LINE__);
    if (nPeeked < nPrefix) {
        // Not a failure: the next readable wait brings the rest.
        if (!state.strayRun.Silenced())
            VLOG(GetLogWriter(), LOG_DEBUG, "NetworkThread no enough data to match prefix %d sock:%d", nPeeked,
                 static_cast<int>(GetSocket()));
        return FrameOutcome::kNeedData;
    }
    if (state.strWindow == state.strPrefix || state.strWindow == state.strCustPrefix) {
        EndStrayRun(state);
        if (m_channel.RecvExact(&state.strWindow[0], nPrefix, 0) < 1) return RecordReceiveFailure(__LINE__);
        return FrameOutcome::kDone;
    }
    if (state.strayRun.Admit())
        VLOG(GetLogWriter(), LOG_NOTICE, "NetworkThread unknown prefix data 0x%02X sock:%d",
             static_cast<unsigned>(static_cast<uint8_t>(state.strWindow[0])), static_cast<int>(GetSocket()));
    char chDropped = 0;
    if (m_channel.RecvExact(&chDropped, 1, 0) < 1) return RecordReceiveFailure(__LINE__);
    return FrameOutcome::kResync;
}

ProtocolBase::FrameOutcome ProtocolBase::RouteFrame(uint8_t byCode, ReceiveState& state) {
    std::string& strPayload = state.strPayload;
    {
        std::unique_lock<std::recursive_mutex> sendGuard(m_sendLock);
        if (byCode == m_byPendingAnswer) {
            EndExceptionalRun(state);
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
    if (m_eventHandlers[byCode] == &ProtocolBase::OnUnknownCommand) {
        if (state.exceptionalRun.Admit())
            VLOG(GetLogWriter(), LOG_NOTICE, "<== NetworkThread got exceptional event 0x%02X sock:%d",
                 static_cast<unsigned>(byCode), static_cast<int>(GetSocket()));
        return FrameOutcome::kDone;
    }
    EndExceptionalRun(state);
    const RecvHandler pHandler = m_recvHandlers[byCode];
    platform::ClearLastSocketError();
    if (IsHandlerFailure((this->*pHandler)(strPayload))) return RecordReceiveFailure(__LINE__);
    VLOG(GetLogWriter(), LOG_INFO, "<== NetworkThread got event 0x%02X, len=%d sock:%d", static_cast<unsigned>(byCode),
         static_cast<int>(strPayload.size()), static_cast<int>(GetSocket()));
    bool bQueued = false;
    {
        std::lock_guard<std::recursive_mutex> queueGuard(m_queueLock);
        bQueued = m_eventQueue.Push(byCode, strPayload);
    }
    if (bQueued) {
        m_eventCond.notify_all();
    } else {
        VLOG(GetLogWriter(), LOG_WARN, "NetworkThread event queue full, event 0x%02X len=%d dropped sock:%d",
             static_cast<unsigned>(byCode), static_cast<int>(strPayload.size()), static_cast<int>(GetSocket()));
    }
    return FrameOutcome::kDone;
}

void ProtocolBase::EndStrayRun(ReceiveState& state) {
    if (const uint32_t nDropped = state.strayRun.End())
        VLOG(GetLogWriter(), LOG_NOTICE, "NetworkThread unknown prefix data: %u bytes dropped in all sock:%d",
             static_cast<unsigned>(nDropped), static_cast<int>(GetSocket()));
}

void ProtocolBase::EndExceptionalRun(ReceiveState& state) {
    if (const uint32_t nEvents = state.exceptionalRun.End())
        VLOG(GetLogWriter(), LOG_NOTICE, "<== NetworkThread got %u exceptional events in a row sock:%d",
             static_cast<unsigned>(nEvents), static_cast<int>(GetSocket()));
}

void ProtocolBase::EndLogRuns(ReceiveState& state) {
    EndStrayRun(state);
    EndExceptionalRun(state);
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
        VLOG(GetLogWriter(), LOG_CRIT, "NetworkThread cannot start the closer thread sock:%d", static_cast<int>(GetSocket()));
    }
}
