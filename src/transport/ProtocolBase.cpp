/*
 * Sets up and tears down the transport object, supplies default handlers and hooks that a derived
 * class may replace, and keeps the list of closer threads. Construction fills both handler tables,
 * so the receive thread can call through them for whatever code arrives. Teardown closes the
 * connection first, then joins the dispatcher and closer threads, and only then releases the wake
 * handle and socket library. A closer thread lists itself around OnConnectClose, which lets a
 * close running on it find the connection it was started for.
 */
#include "transport/ProtocolBase.h"

#include "platform/MessagePump.h"
#include "platform/Sockets.h"

ProtocolBase::ProtocolBase()
    : m_channel(platform::kInvalidSocket),
      m_bRunning(false),
      m_byPendingAnswer(0),
      m_strFrame(1, '\0'),
      m_bInMsgPump(false),
      m_nSndRcvTimeout(30),
      m_nConnectionId(0),
      m_nPrefixVersion(0),
      m_bWaitsInterrupted(false),
      m_interruptWake(platform::CreateWake()),
      m_bInlineEvents{},
      m_bPeerLinesFree(false),
      m_nPeerLogLevel(INT32_MAX) {
    // RouteFrame compares an entry with this default to tell an exceptional event, whose receive
    // handler it then never calls.
    for (EventHandler& handler : m_eventHandlers) handler = &ProtocolBase::OnUnknownCommand;
    for (RecvHandler& handler : m_recvHandlers) handler = &ProtocolBase::DefaultRecvHandler;
}

ProtocolBase::~ProtocolBase() {
    CloseAndJoinThreads();
    platform::CloseWake(m_interruptWake);
    if (m_bSocketLibraryStarted) platform::StopSocketLibrary();
}

void ProtocolBase::WakeWaiters() {
    // Taking the lock orders the change before a waiter's next look.
    { std::lock_guard<std::mutex> waitGuard(m_waitLock); }
    m_waitCond.notify_all();
}

void ProtocolBase::CloseAndJoinThreads() {
    // Qualified, so an override in a derived class is not run from here.
    ProtocolBase::CloseConnect();
    if (m_pDispatcherThread) {
        if (m_pDispatcherThread->joinable()) m_pDispatcherThread->join();
        m_pDispatcherThread.reset();
    }
    m_pCloseThread.reset();  // joins
    m_retiredCloseThreads.clear();
}

void ProtocolBase::SetSndRcvTimeout(int32_t nSeconds) {
    VLOG(GetLogWriter(), LOG_DEBUG, "SetSndRcvTimeout %d", static_cast<int>(nSeconds));
    m_nSndRcvTimeout = nSeconds;
}

bool ProtocolBase::IsInMsgPump() { return m_bInMsgPump; }

bool ProtocolBase::IsConnected() { return m_channel.GetSocket() != platform::kInvalidSocket; }

platform::Socket ProtocolBase::GetSocket() { return m_channel.GetSocket(); }

int32_t ProtocolBase::ServerHandshake(platform::Socket) { return 0; }

void ProtocolBase::OnEventHandled(uint8_t, int32_t) {}

// 1 rather than 0, because ReceiveFrame takes 0 or -1 as a failure and would end the receive
// thread.
int32_t ProtocolBase::OnCustomPrefix() { return 1; }

void ProtocolBase::AfterFrame() {}

void ProtocolBase::OnConnectClose() {
    VLOG(GetLogWriter(), LOG_DEBUG, "OnConnectClose sock:%d", static_cast<int>(GetSocket()));
    CloseConnect();
}

int32_t ProtocolBase::OnUnknownCommand(const char*) {
    VLOG(GetLogWriter(), LOG_DEBUG, "OnUnknownCommand sock:%d", static_cast<int>(GetSocket()));
    return -1;
}

int32_t ProtocolBase::DefaultRecvHandler(std::string& strPayload) {
    strPayload.clear();
    return 1;
}

void ProtocolBase::PumpMessages() { platform::RunThreadPumpHook(platform::PumpKind::kAllMessages); }

void ProtocolBase::PumpTimerAndPaint() { platform::RunThreadPumpHook(platform::PumpKind::kTimerAndPaint); }

int32_t ProtocolBase::CurrentErrorCode() {
    std::lock_guard<std::recursive_mutex> guard(ErrorLock());
    return GetErrorCode();
}

void ProtocolBase::ListClosingThread(ClosingThread& closing) {
    std::lock_guard<std::mutex> guard(m_closingLock);
    closing.pNext = m_pClosing;
    m_pClosing = &closing;
}

void ProtocolBase::UnlistClosingThread(ClosingThread& closing) {
    std::lock_guard<std::mutex> guard(m_closingLock);
    // Walks the links rather than the entries, so the head needs no case of its own: with B -> A
    // listed, removing A writes null into B's pNext, and removing B writes A into m_pClosing. An
    // entry already taken by TakeOwnClosing is not found, and nothing changes.
    for (ClosingThread** ppLink = &m_pClosing; *ppLink != nullptr; ppLink = &(*ppLink)->pNext) {
        if (*ppLink == &closing) {
            *ppLink = closing.pNext;
            return;
        }
    }
}

// Matches by thread id; on false nConnection is left as it was.
bool ProtocolBase::TakeOwnClosing(uint32_t& nConnection) {
    std::lock_guard<std::mutex> guard(m_closingLock);
    if (m_pClosing == nullptr) return false;
    const std::thread::id self = std::this_thread::get_id();
    for (ClosingThread** ppLink = &m_pClosing; *ppLink != nullptr; ppLink = &(*ppLink)->pNext) {
        if ((*ppLink)->id == self) {
            nConnection = (*ppLink)->nConnection;
            *ppLink = (*ppLink)->pNext;
            return true;
        }
    }
    return false;
}
