// Protects VelmorinGetStatus through the real .so (or Velmorin.dll under Wine): each state and counter moves as the
// projector does (good, refusing, restarted, closing, acknowledging only once, flooding, silent), and a read in a
// tight loop on another thread during start, stream, reconnect and stop.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "projector/ProjectorEmulator.h"
#include "support/Emulators.h"
#include "support/FramePattern.h"
#include "support/HostLibrary.h"
#include "support/RefusingPort.h"
#include "support/TestCaptureSource.h"
#include "support/WaitUntil.h"

namespace {

constexpr int kBufferBytes = 17640;  // 0.1 s of 44100 Hz stereo 16-bit
constexpr int32_t kNoConnection = -6528001;

class LibraryStatus : public testing::Test {
protected:
    void SetUp() override {
        m_pMic = std::make_unique<TestCaptureSource>(MakeFrameCounterPcm(4u << 20));
        ASSERT_TRUE(m_pMic->Ok());
        ASSERT_TRUE(m_library.Loaded()) << m_library.Error();
    }

    int Start(const projector::ProjectorEmulator& emulator) const {
        return m_library.Start("127.0.0.1", emulator.Port(), 44100, 2, 16, kBufferBytes);
    }
    bool WaitForStatus(const std::function<bool(const VelmorinStatus&)>& fnDone, int nTimeoutMs = 10000) const {
        return WaitUntil([&] { return fnDone(m_library.Status()); }, nTimeoutMs);
    }

    std::unique_ptr<TestCaptureSource> m_pMic;
    Emulators m_emulators;
    HostLibrary m_library;
};

TEST_F(LibraryStatus, GoodProjectorStreamsAndTheStopFreezesTheCounters) {
    projector::ProjectorEmulator* pEmulator = m_emulators.Start();
    ASSERT_EQ(Start(*pEmulator), 0);
    ASSERT_TRUE(WaitForStatus([](const VelmorinStatus& s) { return s.chunks_sent >= 5 && s.ack_sequence >= 3; }));
    const VelmorinStatus streaming = m_library.Status();
    EXPECT_EQ(streaming.state, VELMORIN_STATE_STREAMING);
    EXPECT_EQ(streaming.start_result, VELMORIN_OK);
    EXPECT_EQ(streaming.connections, 1u);
    EXPECT_EQ(streaming.connect_failures, 0u);
    EXPECT_EQ(streaming.projector_version, 4096u);
    EXPECT_EQ(streaming.wire_form, VELMORIN_WIRE_FRAMED);
    EXPECT_GE(streaming.send_sequence, streaming.ack_sequence);
    EXPECT_EQ(streaming.bytes_sent, streaming.chunks_sent * static_cast<uint64_t>(kBufferBytes));
    EXPECT_EQ(streaming.disconnected_ms, 0u);
    EXPECT_NE(streaming.device_name[0], '\0');
    EXPECT_EQ(streaming.sample_rate, 44100);
    EXPECT_EQ(streaming.buffer_bytes, kBufferBytes);
    EXPECT_LE(streaming.peak_level, 1000000u);
    // The frame counter is sound; Wine's source is the fixture's silent speaker.
    if (TestCaptureSource::kExactContent) {
        EXPECT_GT(streaming.peak_level, 0u);
    }

    EXPECT_EQ(m_library.Stop(), 0);
    const VelmorinStatus stopped = m_library.Status();
    EXPECT_EQ(stopped.state, VELMORIN_STATE_STOPPED);
    EXPECT_GE(stopped.chunks_sent, streaming.chunks_sent);
    ASSERT_TRUE(pEmulator->WaitForClosed(1, 5000));
    // Sent is handed to the connection: the projector received no more (the
    // stop's close may cut off what was still on its way).
    EXPECT_LE(pEmulator->Snapshot().totals.nChunks, stopped.chunks_sent);
    EXPECT_GT(pEmulator->Snapshot().totals.nChunks, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const VelmorinStatus later = m_library.Status();
    EXPECT_EQ(later.chunks_sent, stopped.chunks_sent);
    EXPECT_EQ(later.elapsed_ms, stopped.elapsed_ms);
}

// A refusing projector: the start's own connect counts its refused attempts;
// a stop from another thread ends it with -10, idle, the error recorded.
TEST_F(LibraryStatus, RefusingProjectorCountsTheAttemptsOfTheStartsConnect) {
    RefusingPort refusing;
    std::atomic<bool> bSawFailures{false};
    std::thread watcher([&] {
        bSawFailures = WaitForStatus(
            [](const VelmorinStatus& s) { return s.state == VELMORIN_STATE_CONNECTING && s.connect_failures >= 2; });
        m_library.Stop();
    });
    EXPECT_EQ(m_library.Start("127.0.0.1", refusing.Port(), 44100, 2, 16, kBufferBytes), VELMORIN_ERR_CONNECT);
    watcher.join();
    EXPECT_TRUE(bSawFailures);
    const VelmorinStatus status = m_library.Status();
    EXPECT_EQ(status.state, VELMORIN_STATE_IDLE);
    EXPECT_EQ(status.start_result, VELMORIN_ERR_CONNECT);
    EXPECT_EQ(status.connections, 0u);
    EXPECT_EQ(status.chunks_sent, 0u);
}

TEST_F(LibraryStatus, AddressThatIsNoAddressRecordsTheErrorText) {
    EXPECT_EQ(m_library.Start("not an address", 5000), VELMORIN_ERR_CONNECT);
    const VelmorinStatus status = m_library.Status();
    EXPECT_EQ(status.error_code, kNoConnection);
    EXPECT_STREQ(status.error_text, "No TCP connection could be built to IP:not an address Port:5000 ");
}

// A restart of the projector: reconnecting, then streaming on a second
// connection, the outage counted as time without a connection. (The test
// source is not paced, so its capture loss says nothing here: the record's
// own test covers what counts as capture loss.)
TEST_F(LibraryStatus, RestartedProjectorIsAnOutageCountedOnce) {
    projector::ProjectorEmulator* pEmulator = m_emulators.Start();
    ASSERT_EQ(Start(*pEmulator), 0);
    ASSERT_TRUE(WaitForStatus([](const VelmorinStatus& s) { return s.chunks_sent >= 3; }));
    ASSERT_TRUE(pEmulator->Restart(1500));
    ASSERT_TRUE(WaitForStatus([](const VelmorinStatus& s) { return s.state == VELMORIN_STATE_RECONNECTING; }));
    // A connection made while the projector is still coming up may fail its
    // announcement; the next one then ends the same outage.
    ASSERT_TRUE(
        WaitForStatus([](const VelmorinStatus& s) { return s.state == VELMORIN_STATE_STREAMING && s.connections >= 2; },
                      20000));
    const uint64_t nChunks = m_library.Status().chunks_sent;
    ASSERT_TRUE(WaitForStatus([&](const VelmorinStatus& s) { return s.chunks_sent >= nChunks + 3; }));
    const VelmorinStatus status = m_library.Status();
    EXPECT_GE(status.disconnected_ms, 500u);
    EXPECT_LT(status.disconnected_ms, status.elapsed_ms);
    EXPECT_EQ(status.outages, 1u);
    EXPECT_NE(status.lost_code, 0);
}

TEST_F(LibraryStatus, ClosingProjectorIsReconnectedWithItsCloseRecorded) {
    projector::Options options;
    options.nCloseAfterChunks = 5;
    options.nFaultConnections = 1;
    projector::ProjectorEmulator* pEmulator = m_emulators.Start(options);
    ASSERT_EQ(Start(*pEmulator), 0);
    ASSERT_TRUE(WaitForStatus(
        [](const VelmorinStatus& s) {
            return s.connections == 2 && s.state == VELMORIN_STATE_STREAMING && s.send_sequence >= 3;
        },
        20000));
    const VelmorinStatus status = m_library.Status();
    EXPECT_LT(status.send_sequence, status.chunks_sent);  // sequence numbers start again per connection
    // The close itself, or the reset of the data it left unread.
    EXPECT_LT(status.lost_code, 0);
    EXPECT_EQ(status.outages, 1u);
}

// Flow control drops only behind an acknowledgement: one that came once and
// never again makes it drop; none at all leaves it off (it starts with the first).
TEST_F(LibraryStatus, ProjectorsThatStopOrNeverAcknowledge) {
    struct Case {
        const char* szName;
        projector::AckMode ackMode;
        uint32_t nAck;
        bool bDrops;
    };
    const Case cases[] = {
        {"first only", projector::AckMode::kFirstOnly, 1, true},
        {"never", projector::AckMode::kNone, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        projector::Options options;
        options.ackMode = c.ackMode;
        projector::ProjectorEmulator* pEmulator = m_emulators.Start(options);
        ASSERT_EQ(Start(*pEmulator), 0);
        if (c.bDrops) {
            ASSERT_TRUE(WaitForStatus([](const VelmorinStatus& s) { return s.chunks_dropped >= 3; }));
        }
        ASSERT_TRUE(WaitForStatus([](const VelmorinStatus& s) { return s.chunks_sent + s.chunks_dropped >= 8; }));
        const VelmorinStatus status = m_library.Status();
        EXPECT_EQ(status.state, VELMORIN_STATE_STREAMING);
        EXPECT_EQ(status.ack_sequence, c.nAck);
        EXPECT_EQ(status.chunks_dropped > 0, c.bDrops);
        EXPECT_EQ(m_library.Stop(), 0);
    }
}

TEST_F(LibraryStatus, FloodingAndSilentProjectorsStream) {
    struct Case {
        const char* szName;
        projector::StrayStream stray;
        int32_t nVersion;
        int32_t nWireForm;
    };
    const Case cases[] = {
        {"flooding", projector::StrayStream::kFlood, 4096, VELMORIN_WIRE_BARE},
        {"silent", projector::StrayStream::kOff, projector::kNoVersion, VELMORIN_WIRE_BARE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        projector::Options options;
        options.strayStream = c.stray;
        options.nVersion = c.nVersion;
        projector::ProjectorEmulator* pEmulator = m_emulators.Start(options);
        ASSERT_EQ(Start(*pEmulator), 0);
        ASSERT_TRUE(WaitForStatus([](const VelmorinStatus& s) { return s.chunks_sent >= 5; }));
        const VelmorinStatus status = m_library.Status();
        EXPECT_EQ(status.state, VELMORIN_STATE_STREAMING);
        EXPECT_EQ(status.wire_form, c.nWireForm);
        EXPECT_EQ(m_library.Stop(), 0);
    }
}

// Another thread reads in a tight loop through a start, the stream, a
// reconnect and the stop: every read succeeds with a state in range and
// NUL-terminated texts (and, under TSan, without a race).
TEST_F(LibraryStatus, ReadInATightLoopFromAnotherThread) {
    projector::ProjectorEmulator* pEmulator = m_emulators.Start();
    std::atomic<bool> bDone{false};
    std::atomic<uint64_t> nReads{0};
    std::atomic<int> nBad{0};
    std::thread reader([&] {
        while (!bDone) {
            const VelmorinStatus status = m_library.Status();
            if (status.state > VELMORIN_STATE_STOPPED || status.state < VELMORIN_STATE_IDLE ||
                std::memchr(status.error_text, 0, sizeof status.error_text) == nullptr ||
                std::memchr(status.device_name, 0, sizeof status.device_name) == nullptr)
                ++nBad;
            ++nReads;
        }
    });
    ASSERT_EQ(Start(*pEmulator), 0);
    EXPECT_TRUE(WaitForStatus([](const VelmorinStatus& s) { return s.chunks_sent >= 3; }));
    EXPECT_TRUE(pEmulator->Restart(300));
    EXPECT_TRUE(WaitForStatus([](const VelmorinStatus& s) { return s.connections == 2; }, 20000));
    EXPECT_EQ(m_library.Stop(), 0);
    bDone = true;
    reader.join();
    EXPECT_EQ(nBad, 0);
    EXPECT_GT(nReads, 100u);
}

}  // namespace
