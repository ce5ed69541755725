// Protects the clock, sleep, error text, thread notice queues and pump hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/Clock.h"
#include "platform/MessagePump.h"
#include "platform/SystemError.h"
#include "platform/ThreadNotices.h"
#include "platform/Threads.h"
#include "support/SystemErrors.h"

namespace {

// Exercises the platform layer by its effects: ticks across a sleep, the shape of an error text,
// notices passed between threads and calls of the pump hook. Notice queues and hooks belong to
// single threads, so the tests use extra threads to show what stays apart. A worker counts its
// notices into a Received until the quit notice, and the test reads the totals only after the
// worker has reported its end.
TEST(PlatformClock, TickAdvancesAcrossSleep) {
    const uint32_t nStart = platform::GetTickCount();
    platform::Sleep(20);
    const uint32_t nElapsed = platform::MsSince(nStart);
    // One tick step is added because the clock moves in steps. With a step of 1 ms, a reading of
    // 20 passes and 19 fails.
    EXPECT_GE(nElapsed + kTickStepMs, 21u);
    EXPECT_LT(nElapsed, 5000u);
}

TEST(PlatformClock, LocalTimeFieldsAreInRange) {
    platform::LocalTime now{};
    platform::GetLocalTime(now);
    EXPECT_GE(now.wHour, 0);
    EXPECT_LE(now.wHour, 23);
    EXPECT_LE(now.wMinute, 59);
    // 60 is allowed for a leap second.
    EXPECT_LE(now.wSecond, 60);
    EXPECT_LE(now.wMilliseconds, 999);
}

TEST(PlatformSystemError, TextIsOneLineEndingAsTheSystemsTexts) {
    const std::string strText = platform::SystemErrorText(kErrorRefused);
    ASSERT_FALSE(strText.empty());
    // Takes everything from the first CR or LF to the end, so a break in the middle of the text
    // drags the rest of it along and fails the comparison. A text without a break leaves an empty
    // end.
    const size_t nBreak = strText.find_first_of("\r\n");
    const std::string strEnd = nBreak == std::string::npos ? std::string() : strText.substr(nBreak);
    EXPECT_EQ(strEnd, kSystemTextLineEnd);
}

// Written by the worker and read by the test thread, hence the atomics. bEnded is set last, so
// once it is seen true the other values are final.
struct Received {
    std::atomic<int> nCount{0};
    std::atomic<uint32_t> nLastMessage{0};
    std::atomic<intptr_t> nLastParam{0};
    std::atomic<bool> bEnded{false};
};

// GetThreadNotice returns 1 for an ordinary notice; another result, as after kQuitNotice, ends the
// loop without being counted.
void CountUntilQuit(void* pArg) {
    auto* pReceived = static_cast<Received*>(pArg);
    platform::ThreadNotice notice{};
    while (platform::GetThreadNotice(notice) == 1) {
        pReceived->nLastMessage = notice.message;
        pReceived->nLastParam = notice.lParam;
        pReceived->nCount++;
    }
    pReceived->bEnded = true;
}

TEST(PlatformThreadNotices, PostsBeforeFirstReadAreKeptInOrder) {
    Received received;
    platform::ThreadId threadId = 0;
    // The thread blocks in GetThreadNotice; posts made right after creation are queued for it.
    ASSERT_TRUE(platform::CreateWorkerThread(&CountUntilQuit, &received, true, &threadId));
    // The parameter runs from 1 to 100, so a last value of 100 together with a count of 100 shows
    // that the final post was also read last.
    for (int i = 1; i <= 100; ++i) ASSERT_TRUE(platform::PostThreadNotice(threadId, 0x3C0, 0, i));
    ASSERT_TRUE(platform::PostThreadNotice(threadId, platform::kQuitNotice, 0, 0));
    // Waits about one second at most, in steps of 2 ms, so a worker that never ends fails the test
    // instead of hanging it.
    for (int i = 0; i < 500 && !received.bEnded; ++i) platform::Sleep(2);
    ASSERT_TRUE(received.bEnded);
    EXPECT_EQ(received.nCount, 100);
    EXPECT_EQ(received.nLastParam, 100);
    // The thread has really ended once the wait says so, and its queue went with it.
    EXPECT_TRUE(platform::WaitForWorkerThread(threadId, 2000));
    EXPECT_FALSE(platform::PostThreadNotice(threadId, 1, 0, 0));
    EXPECT_TRUE(platform::WaitForWorkerThread(threadId, 0)) << "a thread waited for already";
}

TEST(PlatformThreadNotices, PeekLooksWithoutBlocking) {
    // A new thread starts with an empty queue, whatever was posted to the test's main thread
    // before.
    std::thread([] {
        platform::ThreadNotice notice{};
        EXPECT_FALSE(platform::PeekThreadNotice(notice, true));
        ASSERT_TRUE(platform::PostThreadNotice(platform::CurrentThreadId(), 7, 1, 2));
        // The second argument decides whether the notice is removed: the peek with false leaves it
        // for the next one, the peek with true takes it, and the third finds nothing.
        EXPECT_TRUE(platform::PeekThreadNotice(notice, false));
        EXPECT_TRUE(platform::PeekThreadNotice(notice, true));
        EXPECT_EQ(notice.message, 7u);
        EXPECT_FALSE(platform::PeekThreadNotice(notice, true));
    }).join();
    EXPECT_FALSE(platform::PostThreadNotice(0xFFFFFFF0u, 1, 0, 0));
}

TEST(PlatformMessagePump, HookRunsOnlyOnItsThreadAndLeavesNotices) {
    std::vector<platform::PumpKind> kinds;
    platform::SetThreadPumpHook([&](platform::PumpKind kind) { kinds.push_back(kind); });
    // Posted before the hook runs, to prove at the end that pumping does not use up the thread's
    // notices.
    ASSERT_TRUE(platform::PostThreadNotice(platform::CurrentThreadId(), 0x3C0, 0, 5));
    platform::RunThreadPumpHook(platform::PumpKind::kAllMessages);
    platform::RunThreadPumpHook(platform::PumpKind::kTimerAndPaint);
    std::thread([] { platform::RunThreadPumpHook(platform::PumpKind::kAllMessages); }).join();
    // The hook refers to the local vector, so it has to be removed before the test returns. The
    // call after it must add nothing, which leaves two entries.
    platform::SetThreadPumpHook(nullptr);
    platform::RunThreadPumpHook(platform::PumpKind::kAllMessages);
    ASSERT_EQ(kinds.size(), 2u);
    EXPECT_EQ(kinds[0], platform::PumpKind::kAllMessages);
    EXPECT_EQ(kinds[1], platform::PumpKind::kTimerAndPaint);
    platform::ThreadNotice notice{};
    ASSERT_TRUE(platform::PeekThreadNotice(notice, true));
    EXPECT_EQ(notice.lParam, 5);
}

}  // namespace
