// Protects the host's stop while a start is under way, in-process on the
// library's own start and stop sequences (also under Wine): a stop from a
// message that the start's connect dispatches, or from a second thread during
// the version wait, ends that start at once with the result of its step, idle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "api/StreamControl.h"
#include "api/StreamState.h"
#include "support/LoopbackPeer.h"
#include "support/RefusingPort.h"
#include "support/TimerHandler.h"
#include "support/WaitUntil.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class StopCancelsStart : public testing::Test {
protected:
    void TearDown() override { RunStopSequence(); }
};

TEST_F(StopCancelsStart, StopFromAMessageTheConnectDispatchesEndsTheStartWithMinus10) {
    RefusingPort refusing;  // the connect asks again until its 10 s limit
    const auto start = Clock::now();
    std::atomic<int> nStops{0};
    std::atomic<long long> nStopMs{-1};
    TimerHandler handler([&](platform::PumpKind) {
        if (MillisecondsSince(start) < 200 || nStops != 0) return;
        ++nStops;
        const auto stop = Clock::now();
        EXPECT_EQ(RunStopSequence(), 0);
        nStopMs = MillisecondsSince(stop);
    });
    EXPECT_EQ(RunStartSequence("127.0.0.1", refusing.Port(), 44100, 2, 16, 17640), START_NO_CONNECTION);
    EXPECT_EQ(nStops, 1);
    EXPECT_GE(nStopMs, 0);
    EXPECT_LT(nStopMs, 1000) << "the stop inside the connect waited";
    EXPECT_LT(MillisecondsSince(start), 2000) << "the start waited out its connect limit";
    EXPECT_FALSE(g_AudioLink.IsConnected());
    EXPECT_FALSE(g_bStreaming);
}

TEST_F(StopCancelsStart, StopFromAnotherThreadDuringTheVersionWaitEndsTheStartWithMinus20) {
    LoopbackPeer peer;  // takes the announcement, never reports a version
    std::atomic<int> nResult{1};
    Clock::time_point returned;
    std::thread host([&] {
        nResult = RunStartSequence("127.0.0.1", peer.Port(), 44100, 2, 16, 17640);
        returned = Clock::now();
    });
    ASSERT_TRUE(peer.Accept());
    ASSERT_EQ(peer.Read(44).size(), 44u);
    const auto stop = Clock::now();
    EXPECT_EQ(RunStopSequence(), 0);
    host.join();
    EXPECT_EQ(nResult, START_ANNOUNCE_FAILED);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(returned - stop).count(), 1000);
    EXPECT_TRUE(peer.WaitForClose(3000)) << "the connection outlived the stop";
    EXPECT_FALSE(g_bStreaming);
    EXPECT_EQ(g_AudioLink.GetErrorCode(), 0) << "a stop records no failure of its own";
}

}  // namespace
