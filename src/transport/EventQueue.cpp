#include "transport/EventQueue.h"

#include <utility>

bool EventQueue::Push(uint8_t byCode, const std::string& strPayload) {
    if (m_events.size() >= kMaxEvents) return false;
    if (strPayload.size() > kMaxPayloadBytes - m_nPayloadBytes) return false;
    m_events.push_back(QueuedEvent{byCode, strPayload});
    m_nPayloadBytes += strPayload.size();
    return true;
}

bool EventQueue::Pop(QueuedEvent& event) {
    if (m_events.empty()) return false;
    QueuedEvent& head = m_events.front();
    event.byCode = head.byCode;
    event.strPayload.swap(head.strPayload);
    m_nPayloadBytes -= event.strPayload.size();
    m_events.pop_front();
    return true;
}

void EventQueue::Clear() {
    m_events.clear();
    m_nPayloadBytes = 0;
}
