// Protects the transport object's life: initial state, destruction, and closer threads that touch only their own
// connection and are never waited for by a receive thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/Clock.h"
#include "support/LoopbackPeer.h"
#include "support/ProcessResources.h"
#include "support/TestProtocol.h"
#include "support/WaitUntil.h"

namespace {

// Runs the transport against a loopback peer and checks its state when new, what its destruction
// leaves behind, and how a closer thread of an old connection behaves beside a newer one. The
// closer cases share a fixture whose hook parks the first closer on a flag, so a test can connect
// again while that thread is still waiting. The test then reads the connection state, the log and
// the count of finished closes to tell which closer did what. Each case needs the order connect,
// peer closes, connect again, because that gives the parked closer an outdated connection.
TEST(TransportLifecycle, NewObjectIsIdleWithDefaultTables) {
    TestProtocol transport;
    EXPECT_FALSE(transport.IsConnected());
    EXPECT_EQ(transport.GetSocket(), platform::kInvalidSocket);
    EXPECT_FALSE(transport.IsInMsgPump());
    EXPECT_FALSE(transport.Running());
    EXPECT_EQ(transport.GetErrorCode(), 0);
    EXPECT_EQ(transport.SndRcvTimeout(), 30);
    EXPECT_EQ(transport.PendingAnswer(), 0);
    for (int nCode = 0; nCode < 256; ++nCode) {
        EXPECT_TRUE(transport.EventEntryIsDefault(static_cast<uint8_t>(nCode))) << nCode;
        EXPECT_TRUE(transport.RecvEntryIsDefault(static_cast<uint8_t>(nCode))) << nCode;
    }
    EXPECT_EQ(transport.OnUnknownCommand(""), -1);
    // Starts non-empty, so the check below proves that the handler clears the string.
    std::string strPayload = "stale";
    EXPECT_EQ(transport.DefaultRecvHandler(strPayload), 1);
    EXPECT_TRUE(strPayload.empty());
    // One registration must replace the default entry in both tables.
    transport.RegisterEvent(0x10);
    EXPECT_FALSE(transport.EventEntryIsDefault(0x10));
    EXPECT_FALSE(transport.RecvEntryIsDefault(0x10));
}

TEST(TransportLifecycle, DestroyingAnIdleObjectOnlyLogsTheClose) {
    LogCapture log;
    {
        // The log is declared outside this scope because the transport's destructor still writes
        // to it.
        ProtocolBase transport;
        transport.SetLogWriter(&log.Writer());
    }
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("CloseConnect 0 sock:-1 ["), std::string::npos);
}

TEST(TransportLifecycle, DestroyingAConnectedObjectEndsEverything) {
    LoopbackPeer peer;
    // Counted once the peer exists, so whatever it already holds belongs to the baseline.
    const int nThreadsBefore = BaselineThreadCount();
    const int nDescriptorsBefore = CountDescriptors();
    {
        LogCapture log;
        {
            ProtocolBase transport;
            transport.SetLogWriter(&log.Writer());
            std::vector<uint16_t> vecPort{peer.Port()};
            ASSERT_EQ(transport.OpenConnect("127.0.0.1", vecPort, false, 5), 0);
            ASSERT_TRUE(peer.Accept());
        }
        EXPECT_EQ(log.LinesWith("NetworkThread end").size(), 1u);
        EXPECT_EQ(log.LinesWith("DispatcherThread end").size(), 1u) << "joined before the object went";
    }
    EXPECT_TRUE(peer.WaitForClose());
    // The peer's end of the connection would otherwise still count as an extra descriptor.
    peer.Close();
    EXPECT_EQ(CountDescriptors(), nDescriptorsBefore);
    EXPECT_TRUE(WaitForThreadCount(nThreadsBefore, 2000))
        << CountThreads() << " threads, " << nThreadsBefore << " before";
}

// The first closer thread is held inside OnConnectClose until released.
class CloserThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        transport.fnBeforeConnectClose = [this] {
            // The atomic increment gives each closer its own number, so exactly one sees 1 and
            // waits; later ones pass straight through.
            if (++nEntered == 1) {
                while (!bRelease) platform::Sleep(2);
            }
        };
    }
    // Frees a held closer even when an assertion ended the test early; otherwise its loop would
    // never end.
    void TearDown() override { bRelease = true; }
    void Connect() {
        ASSERT_EQ(transport.ConnectTo(peer.Port()), 0);
        ASSERT_TRUE(peer.Accept());
    }
    // The peer closes: the receive thread ends by itself and starts a closer thread.
    void PeerCloses(int nEnteredAfter) {
        peer.Close();
        // Counts entries over the whole test, not per connection: 1 after the first close, 2 after
        // the second.
        ASSERT_TRUE(WaitUntil([&] { return nEntered.load() == nEnteredAfter; }));
    }

    LoopbackPeer peer;
    TestProtocol transport;
    std::atomic<int> nEntered{0};
    std::atomic<bool> bRelease{false};
};

TEST_F(CloserThreadTest, LateCloserLeavesTheNewerConnectionOpen) {
    Connect();
    PeerCloses(1);  // held before its CloseConnect
    Connect();      // a new connection while the old closer still waits
    bRelease = true;
    ASSERT_TRUE(WaitUntil([&] { return transport.nConnectCloseDone.load() == 1; }));
    EXPECT_TRUE(transport.IsConnected());
    // The closer must compare its own connection number, 1, with the current one, 2, instead of
    // closing whatever is open.
    EXPECT_EQ(transport.Log().LinesWith("CloseConnect connection 1 already closed, 2 stays open").size(), 1u);
    EXPECT_EQ(transport.SendCommandData("alive", 5, 0), 5);
    EXPECT_EQ(peer.Read(5), "alive");
}

TEST_F(CloserThreadTest, ReceiveThreadNeverWaitsForAnEarlierCloser) {
    Connect();
    PeerCloses(1);  // the first closer is held
    Connect();
    PeerCloses(2);  // the second receive thread ends while the first closer still runs
    // The first closer is still held here, so a count of 1 can only come from the second.
    EXPECT_TRUE(WaitUntil([&] { return transport.nConnectCloseDone.load() == 1; }, 3000))
        << "the second closer closed its connection without waiting for the first";
    EXPECT_FALSE(transport.IsConnected());
    EXPECT_EQ(nEntered.load(), 2);
    bRelease = true;
    ASSERT_TRUE(WaitUntil([&] { return transport.nConnectCloseDone.load() == 2; }));
    EXPECT_FALSE(transport.IsConnected());
    Connect();
    EXPECT_TRUE(transport.IsConnected()) << "ready for a new connection";
}

}  // namespace
