#pragma once
// A first-in first-out queue on a ring of slots that grows (doubling) only
// when it is full and never shrinks, so a queue that goes through the same
// depths again and again stops allocating after its first rounds. Slots are
// reused in place: a slot keeps what its last value owned (a string's
// buffer, say), which the next value pushed into it can reuse.
// Not locked: its owner guards it.
#include <cstddef>
#include <utility>
#include <vector>

namespace platform {

template <typename T>
class RingQueue {
public:
    bool Empty() const { return m_nCount == 0; }
    size_t Size() const { return m_nCount; }
    size_t Capacity() const { return m_vecSlots.size(); }

    // The slot at the tail, to be filled by the caller; grows the ring when full.
    T& PushSlot() {
        if (m_nCount == m_vecSlots.size()) Grow();
        T& slot = m_vecSlots[(m_nHead + m_nCount) % m_vecSlots.size()];
        ++m_nCount;
        return slot;
    }
    void Push(const T& value) { PushSlot() = value; }

    // The head; the queue must not be empty.
    T& Front() { return m_vecSlots[m_nHead]; }
    // The value nIndex places behind the head (0 is the head).
    T& At(size_t nIndex) { return m_vecSlots[(m_nHead + nIndex) % m_vecSlots.size()]; }
    void PopFront() {
        m_nHead = (m_nHead + 1) % m_vecSlots.size();
        --m_nCount;
    }
    // Takes the head out (the queue must not be empty).
    T TakeFront() {
        T value = std::move(Front());
        PopFront();
        return value;
    }

    // Makes room for at least nCapacity values now, so the first rounds need not grow it.
    void Reserve(size_t nCapacity) {
        while (m_vecSlots.size() < nCapacity) Grow();
    }

    // Forgets every value; the ring and its slots stay for reuse.
    void Clear() {
        m_nHead = 0;
        m_nCount = 0;
    }

private:
    void Grow() {
        std::vector<T> slots(m_vecSlots.empty() ? kFirstCapacity : m_vecSlots.size() * 2);
        for (size_t i = 0; i < m_nCount; ++i) slots[i] = std::move(m_vecSlots[(m_nHead + i) % m_vecSlots.size()]);
        m_vecSlots.swap(slots);
        m_nHead = 0;
    }

    static constexpr size_t kFirstCapacity = 8;
    std::vector<T> m_vecSlots;
    size_t m_nHead = 0;
    size_t m_nCount = 0;
};

}  // namespace platform
