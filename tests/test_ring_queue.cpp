// Protects the ring queue under the event, notice and buffer queues: order across wraps and growth, slots reused, no
// growth at a steady depth.
#include <gtest/gtest.h>

#include <string>

#include "platform/RingQueue.h"

namespace {

TEST(RingQueue, KeepsOrderAcrossWrapsAndGrowth) {
    platform::RingQueue<int> queue;
    int nNext = 0;
    int nExpected = 0;
    // Depths rise and fall, so the head wraps before and after each growth.
    for (int nDepth : {3, 8, 5, 20, 1, 40, 7}) {
        while (queue.Size() < static_cast<size_t>(nDepth)) queue.Push(nNext++);
        while (queue.Size() > static_cast<size_t>(nDepth) / 2) ASSERT_EQ(queue.TakeFront(), nExpected++);
    }
    while (!queue.Empty()) ASSERT_EQ(queue.TakeFront(), nExpected++);
    EXPECT_EQ(nExpected, nNext);
}

TEST(RingQueue, SteadyDepthNeitherGrowsNorDropsSlotBuffers) {
    platform::RingQueue<std::string> queue;
    queue.PushSlot().assign(100, 'x');
    while (queue.Size() < queue.Capacity()) queue.PushSlot().assign(100, 'x');  // every slot has held a value
    const size_t nCapacity = queue.Capacity();
    for (int i = 0; i < 10000; ++i) {
        queue.PopFront();
        std::string& slot = queue.PushSlot();
        EXPECT_GE(slot.capacity(), 100u) << "a reused slot keeps its buffer";
        slot.assign(100, 'y');
    }
    EXPECT_EQ(queue.Capacity(), nCapacity);
    queue.Clear();
    EXPECT_TRUE(queue.Empty());
    EXPECT_EQ(queue.Capacity(), nCapacity) << "clearing keeps the ring";
}

}  // namespace
