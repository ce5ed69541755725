#include "transport/EventQueue.h"

bool EventQueue::Push(uint8_t byCode, const std::string& strPayload) {
    if (m_events.Size() >= kMaxEvents) return false;
    if (strPayload.size() > kMaxPayloadBytes - m_nPayloadBytes) return false;
    QueuedEvent& slot = m_events.PushSlot();
    slot.byCode = byCode;
    slot.strPayload.assign(strPayload);  // into the slot's own buffer
    m_nPayloadBytes += strPayload.size();
    return true;
}

bool EventQueue::Pop(QueuedEvent& event) {
    if (m_events.Empty()) return false;
    QueuedEvent& head = m_events.Front();
    event.byCode = head.byCode;
    event.strPayload.swap(head.strPayload);  // the slot keeps the caller's old buffer
    m_nPayloadBytes -= event.strPayload.size();
    m_events.PopFront();
    return true;
}

void EventQueue::Clear() {
    m_events.Clear();
    m_nPayloadBytes = 0;
}
