// The dispatcher thread: hands the queued events, in arrival order and one at
// a time, to their event handlers, with no transport lock held, so a slow
// handler never holds up the reading of the connection.
#include <chrono>

#include "transport/ProtocolBase.h"

void ProtocolBase::DispatcherThread() {
    VLOG(GetLogWriter(), LOG_DEBUG, "DispatcherThread begin sock:%d", GetSocket());
    QueuedEvent current;  // keeps the payload of the event being delivered
    std::unique_lock<std::recursive_mutex> queueGuard(m_queueLock);
    while (m_bRunning) {
        if (m_eventQueue.Pop(current)) {
            queueGuard.unlock();
            if (!m_bRunning) {
                queueGuard.lock();
                break;
            }
            const EventHandler pHandler = m_eventHandlers[current.byCode];
            const int32_t nResult = (this->*pHandler)(current.strPayload.c_str());
            OnEventHandled(current.byCode, nResult);
            queueGuard.lock();
        } else {
            queueGuard.unlock();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitSliceMs);
            {
                std::unique_lock<std::recursive_mutex> waitGuard(m_eventWaitLock);
                m_eventCond.wait_until(waitGuard, deadline);
            }
            queueGuard.lock();
        }
    }
    m_eventQueue.Clear();
    VLOG(GetLogWriter(), LOG_DEBUG, "DispatcherThread end sock:%d", GetSocket());
}
