// Protects the event queue: first in, first out, payloads moved out, and the bounds that keep a flood from growing it.
#include <gtest/gtest.h>

#include <string>

#include "transport/EventQueue.h"

namespace {

// The tests push events into an EventQueue and pop them again, following the event count and the
// sum of payload bytes, which are bounded separately. A refused Push returns false and a Pop on an
// empty queue does too, so callers must check both results.
TEST(EventQueue, FirstInFirstOutWithPayloadsMovedOut) {
    EventQueue queue;
    EXPECT_TRUE(queue.Empty());
    ASSERT_TRUE(queue.Push(0x14, "ver"));
    ASSERT_TRUE(queue.Push(0x10, ""));
    ASSERT_TRUE(queue.Push(0x10, "ack"));
    EXPECT_EQ(queue.Size(), 3u);
    // 3 bytes for "ver", none for the empty payload and 3 for "ack".
    EXPECT_EQ(queue.PayloadBytes(), 6u);
    QueuedEvent event;
    const char* expected[] = {"ver", "", "ack"};
    const uint8_t codes[] = {0x14, 0x10, 0x10};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(queue.Pop(event));
        EXPECT_EQ(event.byCode, codes[i]);
        EXPECT_EQ(event.strPayload, expected[i]);
    }
    EXPECT_FALSE(queue.Pop(event));
    EXPECT_EQ(queue.PayloadBytes(), 0u);
}

TEST(EventQueue, RefusesEventsBeyondItsBounds) {
    EventQueue queue;
    for (size_t i = 0; i < EventQueue::kMaxEvents; ++i) ASSERT_TRUE(queue.Push(0x10, "e"));
    // The payload is empty, so the byte bound cannot be what refuses it.
    EXPECT_FALSE(queue.Push(0x10, "")) << "count bound";
    EXPECT_EQ(queue.Size(), EventQueue::kMaxEvents);
    queue.Clear();
    EXPECT_TRUE(queue.Empty());
    EXPECT_EQ(queue.PayloadBytes(), 0u);

    const std::string strHalf(EventQueue::kMaxPayloadBytes / 2, 'p');
    ASSERT_TRUE(queue.Push(0x10, strHalf));
    ASSERT_TRUE(queue.Push(0x10, strHalf));
    // The two halves fill the byte bound exactly, so a single further byte is refused while an
    // empty payload still passes.
    EXPECT_FALSE(queue.Push(0x10, "x")) << "byte bound";
    EXPECT_TRUE(queue.Push(0x10, "")) << "an empty payload still fits";
    QueuedEvent event;
    ASSERT_TRUE(queue.Pop(event));
    EXPECT_TRUE(queue.Push(0x10, "x")) << "room again once delivered";
    // A payload above the bound is refused even by an empty queue.
    EXPECT_FALSE(EventQueue().Push(0x10, std::string(EventQueue::kMaxPayloadBytes + 1, 'q')));
}

}  // namespace
