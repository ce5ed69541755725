/*
 * Keeps a running total of payload bytes beside the ring of slots: Push adds a payload's size, Pop
 * takes it off after the swap and Clear zeroes it.
 */
#include "transport/EventQueue.h"

bool EventQueue::Push(uint8_t byCode, const std::string& strPayload) {
    if (m_eventQueue.Size() >= kMaxEvents) return false;
    // Subtracting cannot wrap, since the total never exceeds kMaxPayloadBytes; a payload that fits
    // exactly is accepted.
    if (strPayload.size() > kMaxPayloadBytes - m_nPayloadBytes) return false;
    QueuedEvent& slot = m_eventQueue.PushSlot();
    slot.byCode = byCode;
    slot.strPayload.assign(strPayload);  // into the slot's own buffer
    m_nPayloadBytes += strPayload.size();
    return true;
}

bool EventQueue::Pop(QueuedEvent& event) {
    if (m_eventQueue.Empty()) return false;
    QueuedEvent& head = m_eventQueue.Front();
    event.byCode = head.byCode;
    event.strPayload.swap(head.strPayload);  // the slot keeps the caller's old buffer
    m_nPayloadBytes -= event.strPayload.size();
    m_eventQueue.PopFront();
    return true;
}

void EventQueue::Clear() {
    m_eventQueue.Clear();
    m_nPayloadBytes = 0;
}
