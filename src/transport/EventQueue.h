#pragma once
// First-in first-out queue of events between the receive thread and the
// dispatcher thread. It holds at most kMaxEvents events and kMaxPayloadBytes
// payload bytes, so a peer that floods events faster than they are delivered
// (or while nothing delivers them) cannot make it grow without bound.
// The caller locks: the transport guards it with its queue lock. Events and
// their payload buffers are reused slots, so steady traffic allocates nothing.
#include <cstddef>

#include "platform/RingQueue.h"
#include "transport/QueuedEvent.h"

class EventQueue {
public:
    static constexpr size_t kMaxEvents = 16384;
    static constexpr size_t kMaxPayloadBytes = size_t{32} * 1024 * 1024;
    // Room reserved at once: acknowledgements piling up behind a busy
    // dispatcher for a moment need no allocation.
    static constexpr size_t kReservedEvents = 256;

    EventQueue() { m_eventQueue.Reserve(kReservedEvents); }

    // Appends at the tail; false (and nothing appended) when the event would
    // pass either bound.
    bool Push(uint8_t byCode, const std::string& strPayload);
    // Moves the head out; false when empty.
    bool Pop(QueuedEvent& event);
    void Clear();

    bool Empty() const { return m_eventQueue.Empty(); }
    size_t Size() const { return m_eventQueue.Size(); }
    size_t PayloadBytes() const { return m_nPayloadBytes; }

private:
    platform::RingQueue<QueuedEvent> m_eventQueue;
    size_t m_nPayloadBytes = 0;
};
