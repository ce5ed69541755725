// Protects the dispatcher thread: in-order delivery with OnEventHandled, handlers free of transport locks, and the end
// of the thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/Clock.h"
#include "support/LoopbackPeer.h"
#include "support/TestProtocol.h"
#include "support/WaitUntil.h"

namespace {

// Each test drives a TestProtocol against a LoopbackPeer: the peer writes raw event frames, the
// transport queues them, and the dispatcher thread passes them to the handler and records a
// delivery. fnInEventHandler runs inside that handler, so a test can hold the dispatcher there
// with an atomic flag or call back into the transport. It is set before Connect, because events
// can arrive from then on. The work happens on other threads, so results are polled for with
// WaitUntil.
const std::string kPrefix = "Velmorin";

std::string Event(int nCode, const std::string& strData) {
    // The payload length follows the code: Event(0x10, "a1") is the prefix, then 0x10, 2, 'a',
    // '1'. An empty payload still carries its length of 0.
    return kPrefix + Bytes({nCode, static_cast<int>(strData.size())}) + strData;
}

class DispatcherThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The 8 is the length of kPrefix and must change with it, since the tests build their
        // frames from kPrefix itself.
        transport.SetCmdPrefix(kPrefix.data(), 8);
        transport.RegisterEvent(0x10);
        transport.RegisterEvent(0x14);
        // 0x16: the default receive handler, so its events carry no payload.
        transport.RegisterEventHandler(0x16, static_cast<ProtocolBase::EventHandler>(&TestProtocol::RecordEvent));
        transport.RegisterRecv(0x06, static_cast<ProtocolBase::RecvHandler>(&TestProtocol::ReadFour));
    }
    void Connect(bool bNoDispatcher = false) {
        ASSERT_EQ(transport.ConnectTo(peer.Port(), bNoDispatcher), 0);
        ASSERT_TRUE(peer.Accept());
    }
    bool WaitDeliveries(size_t nCount) {
        // Waits for at least nCount deliveries, so a test that needs an exact number checks the
        // size afterwards.
        return WaitUntil([&] { return transport.Deliveries().size() >= nCount; });
    }

    LoopbackPeer peer;
    TestProtocol transport;
};

TEST_F(DispatcherThreadTest, EventsArriveInOrderEachFollowedByOnEventHandled) {
    Connect();
    // The closing 0x16 event is just prefix and code; a length byte after it would be taken as the
    // start of the next frame.
    ASSERT_TRUE(peer.Write(Event(0x14, "ver") + Event(0x10, "a1") + Event(0x10, "") + kPrefix + Bytes({0x16})));
    ASSERT_TRUE(WaitDeliveries(4));
    const auto deliveries = transport.Deliveries();
    const uint8_t codes[] = {0x14, 0x10, 0x10, 0x16};
    const char* payloads[] = {"ver", "a1", "", ""};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(deliveries[i].byCode, codes[i]) << i;
        EXPECT_EQ(deliveries[i].strPayload, payloads[i]) << i;
        // The recorded result is 100 plus the payload length: 103 for "ver", 102 for "a1" and 100
        // for the two empty ones.
        EXPECT_EQ(deliveries[i].nResult, 100 + static_cast<int32_t>(deliveries[i].strPayload.size())) << i;
    }
    EXPECT_TRUE(transport.DeliveriesInterleavedCorrectly());
}

TEST_F(DispatcherThreadTest, SlowHandlerDoesNotHoldUpTheReceiveThread) {
    std::atomic<bool> bRelease{false};
    std::atomic<bool> bInHandler{false};
    transport.fnInEventHandler = [&](const std::string&) {
        bInHandler = true;
        while (!bRelease) platform::Sleep(2);
    };
    Connect();
    ASSERT_TRUE(peer.Write(Event(0x10, "slow")));
    ASSERT_TRUE(WaitUntil([&] { return bInHandler.load(); }));
    // RequestCommand blocks this thread until the reply comes, so a second thread has to read the
    // request (prefix and one code byte) and answer it.
    std::thread answer([&] {
        peer.Read(kPrefix.size() + 1);
        peer.Write(kPrefix + Bytes({0x06, 5, 6, 7, 8}));
    });
    std::string strPayload;
    EXPECT_EQ(transport.RequestCommand(0x05, 0x06, "Probe", strPayload, true, 5), 0);
    answer.join();
    EXPECT_EQ(transport.LastReceived(), Bytes({5, 6, 7, 8}));
    // A delivery is recorded after the handler returns, so an empty list proves that the reply got
    // through while the dispatcher was still held.
    EXPECT_TRUE(transport.Deliveries().empty()) << "the handler is still running";
    bRelease = true;
    ASSERT_TRUE(WaitDeliveries(1));
}

TEST_F(DispatcherThreadTest, CloseDuringAHandlerLetsItFinishAndDiscardsTheRest) {
    std::atomic<bool> bRelease{false};
    std::atomic<int> nEntered{0};
    transport.fnInEventHandler = [&](const std::string&) {
        ++nEntered;
        while (!bRelease) platform::Sleep(2);
    };
    Connect();
    ASSERT_TRUE(peer.Write(Event(0x10, "1") + Event(0x10, "2") + Event(0x10, "3")));
    // Fixes the starting point before the close: one event inside the handler and two still
    // queued. Closing earlier could discard events before the handler was entered.
    ASSERT_TRUE(WaitUntil([&] { return nEntered.load() == 1 && transport.QueuedEvents() == 2; }));
    transport.CloseConnect();  // does not wait for the handler
    EXPECT_FALSE(transport.IsConnected());
    EXPECT_TRUE(transport.Log().LinesWith("DispatcherThread end").empty());
    bRelease = true;
    // Once the thread has logged its end, nothing more can be delivered, which makes the exact
    // counts below final.
    ASSERT_TRUE(WaitUntil([&] { return !transport.Log().LinesWith("DispatcherThread end sock:-1 [").empty(); }));
    ASSERT_EQ(transport.Deliveries().size(), 1u);
    EXPECT_EQ(transport.Deliveries()[0].strPayload, "1");
    EXPECT_EQ(nEntered.load(), 1);
    EXPECT_EQ(transport.QueuedEvents(), 0u);
}

TEST_F(DispatcherThreadTest, HandlerMayUseTheTransportAndEvenClose) {
    transport.fnInEventHandler = [&](const std::string& strPayload) {
        if (strPayload == "echo") transport.SendCommandData("back", 4, 0);
        // This closes from the dispatcher thread itself, so a CloseConnect that waited for that
        // thread to end would deadlock here.
        if (strPayload == "close") transport.CloseConnect();
    };
    Connect();
    ASSERT_TRUE(peer.Write(Event(0x10, "echo")));
    EXPECT_EQ(peer.Read(kPrefix.size() + 4), kPrefix + "back");
    ASSERT_TRUE(peer.Write(Event(0x10, "close")));
    EXPECT_TRUE(peer.WaitForClose());
    EXPECT_TRUE(WaitUntil([&] { return !transport.Log().LinesWith("DispatcherThread end").empty(); }));
    EXPECT_EQ(transport.Deliveries().size(), 2u);
    EXPECT_EQ(transport.GetErrorCode(), 0);
}

TEST_F(DispatcherThreadTest, WithoutDispatcherEventsWaitUntilTheNextConnectDropsThem) {
    Connect(true);
    EXPECT_FALSE(transport.HasDispatcherThread());
    ASSERT_TRUE(peer.Write(Event(0x10, "old")));
    ASSERT_TRUE(WaitUntil([&] { return transport.QueuedEvents() == 1; }));
    // Gives a dispatcher that should not exist time to deliver the queued event before the list is
    // checked.
    platform::Sleep(60);
    EXPECT_TRUE(transport.Deliveries().empty());

    Connect(false);
    ASSERT_TRUE(peer.Write(Event(0x10, "new")));
    ASSERT_TRUE(WaitDeliveries(1));
    // WaitDeliveries is content with the first delivery; the pause lets a leftover "old" event
    // show up as a second one.
    platform::Sleep(60);
    ASSERT_EQ(transport.Deliveries().size(), 1u);
    EXPECT_EQ(transport.Deliveries()[0].strPayload, "new");
}

}  // namespace
