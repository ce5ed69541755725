// Protects the capture pump end to end: reconnects after a failed send while
// streaming, none after a stop, and no connection outliving a stop.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "support/AlsaVirtualMic.h"
#include "support/Emulators.h"
#include "support/FramePattern.h"
#include "support/HostLibrary.h"
#include "support/ProcessResources.h"
#include "support/WaitUntil.h"

namespace {

constexpr int kBufferBytes = 17640;  // 0.1 s of 44100 Hz stereo 16-bit

class CapturePumpEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        // The microphone has to exist before the library opens a capture device. A failed
        // assertion here makes gtest skip the test body, so the tests can rely on a working
        // microphone and a loaded library.
        m_pMic = std::make_unique<AlsaVirtualMic>(MakeFrameCounterPcm(1u << 20));
        ASSERT_TRUE(m_pMic->Ok());
        ASSERT_TRUE(m_library.Loaded()) << m_library.Error();
    }
    int Start(const projector::ProjectorEmulator& emulator) {
        return m_library.Start("127.0.0.1", emulator.Port(), 44100, 2, 16, kBufferBytes);
    }

    // Members are destroyed in reverse order, so the library goes first, while the emulators and
    // the microphone it may still be using are alive.
    std::unique_ptr<AlsaVirtualMic> m_pMic;
    Emulators m_emulators;
    HostLibrary m_library;
};

TEST_F(CapturePumpEndToEnd, ProjectorCloseLeadsToOneReconnectAndStreamingResumes) {
    projector::Options options;
    // Only the first connection is cut, after 5 chunks. The second is left alone, so another
    // reconnect could not be blamed on the projector.
    options.nCloseAfterChunks = 5;
    options.nFaultConnections = 1;
    auto* pEmulator = m_emulators.Start(options);
    ASSERT_EQ(Start(*pEmulator), 0);
    ASSERT_TRUE(pEmulator->WaitUntil(
        [](const projector::ProjectorStats& stats) {
            // Connection(2) is null until the recorder has reconnected, so the predicate checks it
            // before reading the count. Twenty chunks is well past the 5 at which the first
            // connection was cut.
            const projector::ConnectionStats* pSecond = stats.Connection(2);
            return pSecond != nullptr && pSecond->nChunks >= 20;
        },
        15000));
    // Streaming goes on over the second connection; no further reconnect.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const projector::ProjectorStats stats = pEmulator->Snapshot();
    // Exactly two: the pause before the snapshot gives an unwanted third connection time to show
    // up.
    EXPECT_EQ(stats.nConnectionsServed, 2u);
    const projector::ConnectionStats* pSecond = stats.Connection(2);
    ASSERT_NE(pSecond, nullptr);
    EXPECT_TRUE(pSecond->bAnnounced);
    // Sequence numbers start again at 1 on a new connection instead of continuing from the lost
    // one.
    EXPECT_EQ(pSecond->nFirstSequence, 1u);
    EXPECT_EQ(pSecond->nGaps, 0u);
    EXPECT_EQ(pSecond->nOutOfOrder, 0u);
    EXPECT_EQ(pSecond->nSampleRate, 44100u);
    // The totals span both connections, so they exceed the second one's count only if the first
    // delivered chunks too.
    EXPECT_GT(stats.totals.nChunks, pSecond->nChunks);
}

TEST_F(CapturePumpEndToEnd, RefusingProjectorGetsOneAttemptPerBufferUntilItAcceptsAgain) {
    auto* pEmulator = m_emulators.Start();
    ASSERT_EQ(Start(*pEmulator), 0);
    ASSERT_TRUE(pEmulator->WaitForChunks(3, 10000));
    // Refusing is switched on before the drop. In the other order the recorder could reconnect in
    // between, and the refusals would start only after some later loss.
    pEmulator->SetRefusing(true);
    ASSERT_TRUE(pEmulator->DropConnection());
    // Each refused attempt is one reconnect of the recording thread.
    ASSERT_TRUE(
        pEmulator->WaitUntil([](const projector::ProjectorStats& stats) { return stats.nConnectionsRefused >= 3; },
                             20000));
    pEmulator->SetRefusing(false);
    ASSERT_TRUE(pEmulator->WaitUntil(
        [](const projector::ProjectorStats& stats) {
            // Refused attempts are counted apart from served connections, so number 2 is the first
            // one accepted after the refusals, however many there were.
            const projector::ConnectionStats* pSecond = stats.Connection(2);
            return pSecond != nullptr && pSecond->nChunks >= 5;
        },
        20000));
    const projector::ProjectorStats stats = pEmulator->Snapshot();
    const projector::ConnectionStats* pSecond = stats.Connection(2);
    ASSERT_NE(pSecond, nullptr);
    EXPECT_EQ(pSecond->nFirstSequence, 1u);
}

TEST_F(CapturePumpEndToEnd, StopDuringReconnectsLeavesNoConnectionOpen) {
    // Every connection is closed by the projector after one chunk, so the
    // recording thread reconnects over and over while the stops come.
    projector::Options options;
    options.nCloseAfterChunks = 1;
    auto* pEmulator = m_emulators.Start(options);
    // The fixed seed repeats the same delays on each run. They range from 0 to 119 ms, so the
    // stops land at different points of connecting, sending and reconnecting.
    std::mt19937 random(20261222);
    for (int nRound = 0; nRound < 25; ++nRound) {
        ASSERT_EQ(Start(*pEmulator), 0) << nRound;
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 120));
        ASSERT_EQ(m_library.Stop(), 0);
        // Read right after Stop returns, as the base for the check below that no more than one
        // further connection is served.
        const uint32_t nServed = pEmulator->ConnectionsServed();
        // Every connection the library made has ended, and none comes after the stop.
        ASSERT_TRUE(
            pEmulator->WaitUntil([](const projector::ProjectorStats& stats) { return stats.nOpenConnections == 0; },
                                 5000))
            << nRound;
        // No open connection at one moment is not enough: a late reconnect could still arrive, so
        // the state is read again after a pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const projector::ProjectorStats stats = pEmulator->Snapshot();
        EXPECT_EQ(stats.nOpenConnections, 0u) << nRound;
        EXPECT_LE(stats.nConnectionsServed, nServed + 1) << nRound;  // at most one already queued at the stop
    }
    const uint32_t nServed = pEmulator->ConnectionsServed();
    // By now a connection queued at the last stop has had time to be counted, so the number must
    // stay exactly the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(pEmulator->ConnectionsServed(), nServed);
}

TEST_F(CapturePumpEndToEnd, StartStopCyclesLeaveNoThreadOrDescriptor) {
    auto* pEmulator = m_emulators.Start();
    ASSERT_EQ(Start(*pEmulator), 0);  // warm up: device list, ALSA configuration
    ASSERT_TRUE(pEmulator->WaitForChunks(1, 10000));
    m_library.Stop();
    ASSERT_TRUE(WaitForThreadCount(CountThreads(), 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The baselines are taken after the warm-up, so threads and descriptors that the first start
    // leaves in place for good are not mistaken for leaks.
    const int nThreads = CountThreads();
    const int nDescriptors = CountDescriptors();
    for (int nRound = 0; nRound < 30; ++nRound) {
        ASSERT_EQ(Start(*pEmulator), 0);
        ASSERT_TRUE(pEmulator->WaitForChunks(static_cast<uint64_t>(nRound + 2), 10000));
        m_library.Stop();
        // Compared at once, without waiting: Stop must not return before the stream's threads have
        // ended.
        EXPECT_EQ(CountThreads(), nThreads) << "round " << nRound << ": a thread of the stream outlived the stop";
    }
    EXPECT_TRUE(WaitForThreadCount(nThreads, 5000)) << CountThreads() << " threads, " << nThreads << " before";
    // Descriptors get up to 3 s to close, and ending below the baseline is accepted; only growth
    // over the 30 rounds fails.
    EXPECT_TRUE(WaitUntil([&] { return CountDescriptors() <= nDescriptors; }, 3000))
        << CountDescriptors() << " descriptors, " << nDescriptors << " before";
}

}  // namespace
