// Protects the host's time against a projector that misbehaves: the real .so
// (or Velmorin.dll under Wine), loaded like a host loads it, starts and stops in bounded time whatever the
// projector sends or fails to read, and a restarted projector is streamed to
// again as soon as it listens.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "projector/ProjectorEmulator.h"
#include "support/Emulators.h"
#include "support/FramePattern.h"
#include "support/HostLibrary.h"
#include "support/TestCaptureSource.h"
#include "support/WaitUntil.h"

namespace {

constexpr int kBufferBytes = 17640;  // 0.1 s of 44100 Hz stereo 16-bit

using Clock = std::chrono::steady_clock;

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class HostileProjectors : public testing::Test {
protected:
    void SetUp() override {
        m_pMic = std::make_unique<TestCaptureSource>(MakeFrameCounterPcm(4u << 20));
        ASSERT_TRUE(m_pMic->Ok());
        ASSERT_TRUE(m_library.Loaded()) << m_library.Error();
    }

    std::unique_ptr<TestCaptureSource> m_pMic;
    Emulators m_emulators;
    HostLibrary m_library;
};

struct HostileCase {
    const char* szName;
    projector::Options options;
    long long nStartLimitMs;  // the start returns within this
    bool bSeesTheClose;       // the projector reads on to the library's close
};

projector::Options Hostile(void (*fnSet)(projector::Options&)) {
    projector::Options options;
    fnSet(options);
    return options;
}

TEST_F(HostileProjectors, StartAndStopAreBoundedWhateverTheProjectorDoes) {
    // Without a version the start waits 1.5 s for one; with it, a moment.
    const HostileCase cases[] = {
        {"frames trickle, a byte every 4.5 s", Hostile([](projector::Options& o) { o.nTrickleMs = 4500; }), 2000, true},
        {"reads 2000 bytes a second", Hostile([](projector::Options& o) { o.nReadBytesPerSecond = 2000; }), 1000,
         false},
        {"never reads", Hostile([](projector::Options& o) { o.bNeverRead = true; }), 1000, false},
        {"stray bytes, slowly, no version", Hostile([](projector::Options& o) {
             o.strayStream = projector::StrayStream::kSlow;
             o.nStrayStreamMs = 300;
         }),
         2000, true},
        {"stray bytes flood, no version",
         Hostile([](projector::Options& o) { o.strayStream = projector::StrayStream::kFlood; }), 2000, true},
    };
    // The first start of a loaded library lists the devices (reading the ALSA
    // configuration), which is no wait for the projector: done before the timing.
    ASSERT_EQ(m_library.Start("127.0.0.1", m_emulators.Start()->Port(), 44100, 2, 16, kBufferBytes), 0);
    ASSERT_EQ(m_library.Stop(), 0);
    for (const HostileCase& c : cases) {
        projector::ProjectorEmulator* pEmulator = m_emulators.Start(c.options);
        const auto start = Clock::now();
        EXPECT_EQ(m_library.Start("127.0.0.1", pEmulator->Port(), 44100, 2, 16, kBufferBytes), 0) << c.szName;
        EXPECT_LT(MillisecondsSince(start), c.nStartLimitMs + TestCaptureSource::kDeviceStartMs)
            << c.szName << ": the start waited for the projector";
        std::this_thread::sleep_for(std::chrono::milliseconds(700));  // sends now block, or frames are half read
        const auto stop = Clock::now();
        EXPECT_EQ(m_library.Stop(), 0) << c.szName;
        EXPECT_LT(MillisecondsSince(stop), 1000) << c.szName << ": the stop waited for the projector";
        if (c.bSeesTheClose) {
            EXPECT_TRUE(WaitUntil([&] { return pEmulator->Snapshot().nOpenConnections == 0; }, 5000)) << c.szName;
        }
    }
}

TEST_F(HostileProjectors, StopDuringARestartIsBounded) {
    projector::ProjectorEmulator* pEmulator = m_emulators.Start();
    ASSERT_EQ(m_library.Start("127.0.0.1", pEmulator->Port(), 44100, 2, 16, kBufferBytes), 0);
    ASSERT_TRUE(pEmulator->WaitForChunks(3, 10000));
    ASSERT_TRUE(pEmulator->Restart(5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the library now reconnects, refused
    const auto stop = Clock::now();
    EXPECT_EQ(m_library.Stop(), 0);
    EXPECT_LT(MillisecondsSince(stop), 1000) << "the stop waited for the reconnect";
}

TEST_F(HostileProjectors, RestartedProjectorIsStreamedToAgainAsSoonAsItListens) {
    projector::ProjectorEmulator* pEmulator = m_emulators.Start();
    ASSERT_EQ(m_library.Start("127.0.0.1", pEmulator->Port(), 44100, 2, 16, kBufferBytes), 0);
    ASSERT_TRUE(pEmulator->WaitForChunks(3, 10000));
    for (uint32_t nRestart = 1; nRestart <= 3; ++nRestart) {
        const uint32_t nServed = pEmulator->ConnectionsServed();
        ASSERT_TRUE(pEmulator->Restart(600)) << nRestart;
        ASSERT_TRUE(pEmulator->WaitUntil(
            [&](const projector::ProjectorStats& stats) {
                const projector::ConnectionStats* pLatest = stats.Connection(nServed + 1);
                return pLatest != nullptr && pLatest->nChunks > 0;
            },
            5000))
            << "restart " << nRestart << " was not streamed to again";
        // Back within a retry period and a buffer or two from the moment it
        // listened again (the emulator's own clock), not at the end of the
        // 10 s connect limit.
        const projector::ProjectorStats stats = pEmulator->Snapshot();
        ASSERT_EQ(stats.vecRestarts.size(), nRestart);
        const uint32_t nUpAtMs = stats.vecRestarts.back().nUpAtMs;
        const projector::ConnectionStats* pLatest = stats.Connection(nServed + 1);
        ASSERT_NE(pLatest, nullptr);
        ASSERT_GT(nUpAtMs, 0u) << nRestart;
        EXPECT_LT(pLatest->nFirstArrivalMs - nUpAtMs, 250u + 1000u) << nRestart;
    }
    EXPECT_EQ(m_library.Stop(), 0);
}

}  // namespace
