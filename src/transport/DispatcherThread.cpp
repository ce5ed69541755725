// The dispatcher thread: hands the queued events, in arrival order and one at
// a time, to their event handlers, with no transport lock held, so a slow
// handler never holds up the reading of the connection. It sleeps until an
// event or the close arrives.
#include <chrono>

#include "transport/ProtocolBase.h"

void ProtocolBase::DispatcherThread() {
    VLOG(GetLogWriter(), LOG_DEBUG, "DispatcherThread begin sock:%d", static_cast<int>(GetSocket()));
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
            // Every producer appends under the queue lock and notifies after,
            // and the close takes the lock before it notifies: waiting on the
            // queue lock itself loses no wake-up, so the wait can be long.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kIdleWaitMs);
            m_eventCond.wait_until(queueGuard, deadline);
        }
    }
    m_eventQueue.Clear();
    VLOG(GetLogWriter(), LOG_DEBUG, "DispatcherThread end sock:%d", static_cast<int>(GetSocket()));
}
