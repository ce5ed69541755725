// Protects the receive thread: prefix matching and resynchronisation, routing by code, the custom prefix, failures and
// the closer thread, slow and hostile peers, and floods.
#include <gtest/gtest.h>

#include <cstdio>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "support/LoopbackPeer.h"
#include "support/SystemErrors.h"
#include "support/TestProtocol.h"
#include "support/WaitUntil.h"
#include "transport/EventQueue.h"

namespace {

// Connects a TestProtocol to a LoopbackPeer over a real socket, writes raw bytes from the peer and
// checks what the receive thread makes of them. A frame is a prefix, a code byte and a payload;
// its code decides whether it becomes a queued event, an answer for a receive handler or an
// exceptional event. Results appear on other threads, so tests wait for a delivery, a log line or
// nConnectCloseDone before they check the rest. A failed read or handler ends the connection,
// which shows in the error code and the close counters.
const std::string kPrefix = "Velmorin";

// The transport is declared after the peer and so is destroyed first, while the peer's socket
// still exists.
class NetworkThreadTest : public ::testing::Test {
protected:
    explicit NetworkThreadTest(int nLogLevel = LOG_DEBUG) : transport(nLogLevel) {}
    // Registers only 0x10 and 0x14 as events, so that a code such as 0x33 stays unknown. It sets
    // the normal prefix again but leaves a custom prefix set earlier in force. With bNoDispatcher,
    // queued events stay in the queue.
    void Connect(const std::string& strPrefix = kPrefix, bool bNoDispatcher = false) {
        transport.SetCmdPrefix(strPrefix.data(), static_cast<uint32_t>(strPrefix.size()));
        transport.RegisterEvent(0x10);
        transport.RegisterEvent(0x14);
        ASSERT_EQ(transport.ConnectTo(peer.Port(), bNoDispatcher), 0);
        ASSERT_TRUE(peer.Accept());
    }
    // An event frame with a length-prefixed payload.
    static std::string Event(int nCode, const std::string& strData, const std::string& strPrefix = kPrefix) {
        // Event(0x10, "ab") gives the prefix, then 0x10, 2, 'a', 'b'. The transport logs len=3 for
        // it, because the length byte counts as payload, while a delivery holds just "ab".
        return strPrefix + Bytes({nCode, static_cast<int>(strData.size())}) + strData;
    }
    bool WaitDeliveries(size_t nCount) {
        return WaitUntil([&] { return transport.Deliveries().size() >= nCount; });
    }
    // Returns the matching lines without their time and level, so tests can compare how a message
    // begins.
    std::vector<std::string> Messages(const std::string& strText) {
        std::vector<std::string> messages;
        for (const std::string& line : transport.Log().LinesWith(strText))
            messages.push_back(LogCapture::Message(line));
        return messages;
    }
    // Builds the text that log lines carry for the current socket; take it while the connection is
    // up.
    std::string Sock() { return "sock:" + std::to_string(transport.GetSocket()) + " ["; }

    LoopbackPeer peer;
    TestProtocol transport;
};

TEST_F(NetworkThreadTest, StrayBytesAreDroppedOneByOneBeforeTheFrame) {
    Connect();
    const std::string strSock = Sock();
    // None of the three bytes can begin the prefix, so each is dropped alone and gets its own
    // notice, in the order sent: 0x78, 0x79, 0x7A.
    ASSERT_TRUE(peer.Write("xyz" + Event(0x10, "ab")));
    ASSERT_TRUE(WaitDeliveries(1));
    EXPECT_EQ(transport.Deliveries()[0].byCode, 0x10);
    EXPECT_EQ(transport.Deliveries()[0].strPayload, "ab");
    const std::vector<std::string> notices = Messages("NetworkThread unknown prefix data");
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[0].rfind("NetworkThread unknown prefix data 0x78 " + strSock, 0), 0u) << notices[0];
    EXPECT_EQ(notices[1].rfind("NetworkThread unknown prefix data 0x79 " + strSock, 0), 0u);
    EXPECT_EQ(notices[2].rfind("NetworkThread unknown prefix data 0x7A " + strSock, 0), 0u);
    EXPECT_EQ(transport.Log().LinesWith(" NOTICE| NetworkThread unknown prefix data").size(), 3u);
    EXPECT_EQ(transport.Log().LinesWith("<== NetworkThread got event 0x10, len=3 " + strSock).size(), 1u);
    // Dropped bytes are no frame; only the event counts.
    EXPECT_EQ(transport.nAfterFrames.load(), 1);
}

TEST_F(NetworkThreadTest, ExceptionalEventLeavesItsPayloadInTheStream) {
    Connect();
    // Nothing is registered for 0x33, so its payload length is unknown and only prefix and code
    // are consumed. The 'Q' stays behind and is dropped as stray byte 0x51 before the next prefix.
    ASSERT_TRUE(peer.Write(kPrefix + Bytes({0x33, 'Q'}) + Event(0x14, "v")));
    ASSERT_TRUE(WaitDeliveries(1));
    EXPECT_EQ(transport.Deliveries()[0].byCode, 0x14);
    EXPECT_EQ(transport.Log().LinesWith("<== NetworkThread got exceptional event 0x33 sock:").size(), 1u);
    EXPECT_EQ(transport.Log().LinesWith("NetworkThread unknown prefix data 0x51 sock:").size(), 1u);
    // The exceptional event counts as a frame too, beside 0x14.
    EXPECT_EQ(transport.nAfterFrames.load(), 2);
}

TEST_F(NetworkThreadTest, WithoutPrefixEveryByteStartsAFrame) {
    Connect("");
    // With no prefix to search for, 0x33 and 0x51 are each read as a code, and nothing can be
    // reported as stray.
    ASSERT_TRUE(peer.Write(Bytes({0x33, 0x51}) + Event(0x10, "n", "")));
    ASSERT_TRUE(WaitDeliveries(1));
    EXPECT_EQ(transport.Deliveries()[0].strPayload, "n");
    EXPECT_EQ(transport.Log().LinesWith("got exceptional event 0x33").size(), 1u);
    EXPECT_EQ(transport.Log().LinesWith("got exceptional event 0x51").size(), 1u) << "the unread payload byte";
    EXPECT_TRUE(transport.Log().LinesWith("unknown prefix").empty());
}

TEST_F(NetworkThreadTest, PrefixChangesDuringTheConnectionApplyToTheNextFrame) {
    Connect();
    ASSERT_TRUE(peer.Write(Event(0x10, "1")));
    // The first frame must be consumed before the prefix changes; otherwise its "Velmorin" could
    // be read as eight codes. Each later frame is sent after SetCmdPrefix has returned, so it must
    // match the new prefix.
    ASSERT_TRUE(WaitDeliveries(1));
    transport.SetCmdPrefix("", 0);
    ASSERT_TRUE(peer.Write(Event(0x10, "2", "")));
    ASSERT_TRUE(WaitDeliveries(2));
    transport.SetCmdPrefix("AB", 2);
    ASSERT_TRUE(peer.Write(Event(0x10, "3", "AB")));
    ASSERT_TRUE(WaitDeliveries(3));
    const auto deliveries = transport.Deliveries();
    EXPECT_EQ(deliveries[1].strPayload, "2");
    EXPECT_EQ(deliveries[2].strPayload, "3");
    EXPECT_TRUE(transport.Log().LinesWith("unknown prefix").empty());
}

TEST_F(NetworkThreadTest, CodeZeroWithoutARequestIsRoutedAsAnAnswer) {
    // The cast is needed because a pointer to a member of a derived class does not convert to one
    // of its base by itself. The handler may then only be called on a TestProtocol.
    transport.RegisterRecv(0x00, static_cast<ProtocolBase::RecvHandler>(&TestProtocol::ReadFour));
    Connect();
    ASSERT_TRUE(peer.Write(kPrefix + Bytes({0x00, 9, 8, 7, 6})));
    ASSERT_TRUE(WaitUntil([&] { return transport.LastReceived() == Bytes({9, 8, 7, 6}); }));
    EXPECT_EQ(transport.Log().LinesWith("<== NetworkThread got response 0x00 sock:").size(), 1u);
}

TEST_F(NetworkThreadTest, PendingAnswerCodeWinsOverItsEventHandler) {
    Connect();
    // Connect has registered 0x10 as an event as well; the pending code must be set before the
    // peer writes, or the frame would be queued as one.
    transport.SetPendingAnswer(0x10);
    ASSERT_TRUE(peer.Write(Event(0x10, "answer")));
    // The pending code goes back to zero once the answer has been taken, so it serves here as the
    // signal that the handler is through.
    ASSERT_TRUE(WaitUntil([&] { return transport.PendingAnswer() == 0; }));
    // The receive handler's bytes include the length byte, 6 for "answer", which event deliveries
    // leave out.
    EXPECT_EQ(transport.LastReceived(), std::string(1, 6) + "answer");
    // Gives a wrongly queued event time to be delivered before the list is checked for being
    // empty.
    platform::Sleep(60);
    EXPECT_TRUE(transport.Deliveries().empty());
}

TEST_F(NetworkThreadTest, CustomPrefixHandsTheFrameToOnCustomPrefix) {
    std::string strCustomRead;
    // The handler takes the two bytes from the channel itself. The test reads the string only
    // after the later 0x14 has been delivered, when the handler has finished.
    transport.fnCustomPrefix = [&] {
        strCustomRead.resize(2);
        return transport.Channel().RecvExact(&strCustomRead[0], 2, 0);
    };
    transport.SetCmdPrefix(kPrefix.data(), 8);
    transport.SetCustCmdPrefix("CustomPX");
    Connect();
    // Both bytes equal a registered event code: a transport that went on to read a code here would
    // take the second one as a length of 16 and swallow the next frame.
    ASSERT_TRUE(peer.Write("CustomPX" + Bytes({0x10, 0x10}) + Event(0x14, "after")));
    ASSERT_TRUE(WaitDeliveries(1));
    EXPECT_EQ(strCustomRead, Bytes({0x10, 0x10})) << "no code byte read by the transport";
    EXPECT_EQ(transport.Deliveries()[0].byCode, 0x14);
    EXPECT_EQ(transport.nAfterFrames.load(), 1) << "not after the custom frame";
}

TEST_F(NetworkThreadTest, DefaultCustomPrefixHandlerReadsNothing) {
    transport.SetCmdPrefix(kPrefix.data(), 8);
    transport.SetCustCmdPrefix("CustomPX");
    Connect();
    // What follows the custom prefix is left in the stream, so a normal frame placed directly
    // behind it is found whole.
    ASSERT_TRUE(peer.Write("CustomPX" + Event(0x10, "next")));
    ASSERT_TRUE(WaitDeliveries(1));
    EXPECT_EQ(transport.Deliveries()[0].strPayload, "next");
}

TEST_F(NetworkThreadTest, OrderlyCloseRecordsTheErrorAndTheCloserThreadCloses) {
    Connect();
    // Kept from before the close, as the log lines checked below name the socket by this number.
    const platform::Socket nSocket = transport.GetSocket();
    peer.Close();
    ASSERT_TRUE(WaitUntil([&] { return transport.nConnectCloseDone.load() == 1; }));
    EXPECT_FALSE(transport.IsConnected());
    EXPECT_EQ(transport.GetErrorCode(), ErrorCode::kGracefulClose);
    EXPECT_EQ(transport.Log()
                  .LinesWith(" ERROR | ErrorCode=" + std::to_string(ErrorCode::kGracefulClose) +
                             " -> The connection has been gracefully closed.")
                  .size(),
              1u);
    const std::string strSock = "sock:" + std::to_string(nSocket) + " [";
    EXPECT_EQ(transport.Log().LinesWith("NetworkThread end " + strSock).size(), 1u) << "the socket was still open";
    EXPECT_EQ(transport.Log().LinesWith("OnConnectClose " + strSock).size(), 1u);
    // The closer may run before the receive thread has cleared the running flag.
    size_t nCloses = 0;
    // Selects the lines of this socket first and then counts those that name CloseConnect, so that
    // one close, not two, is proved for it.
    for (const std::string& line : transport.Log().LinesWith(strSock))
        nCloses += line.find("CloseConnect ") != std::string::npos;
    EXPECT_EQ(nCloses, 1u);
}

TEST_F(NetworkThreadTest, FailuresEndTheConnection) {
    struct Case {
        const char* szName;
        std::string strBytes;
        bool bCloseAfter;
        int32_t nExpected;
    };
    // A failing handler ends with the same code as a peer that closes, though the peer is still
    // there. Only the stalled payload, which announces five bytes and brings two, gives the
    // negated system error for a timeout.
    const Case cases[] = {
        {"peer closes inside a payload", kPrefix + Bytes({0x10, 5}) + "ab", true, ErrorCode::kGracefulClose},
        {"peer closes inside the prefix", "Velm", true, ErrorCode::kGracefulClose},
        {"receive handler fails", kPrefix + Bytes({0x20}), false, ErrorCode::kGracefulClose},
        {"custom prefix handler fails", "CustomPX", false, ErrorCode::kGracefulClose},
        {"stream stops inside a frame past the time limit", kPrefix + Bytes({0x10, 5}) + "ab", false, -kErrorTimedOut},
    };
    for (const Case& c : cases) {
        // Each case gets its own peer and transport, so error codes, counters and log lines start
        // fresh.
        LoopbackPeer casePeer;
        TestProtocol caseTransport;
        caseTransport.SetSndRcvTimeout(1);
        caseTransport.SetCmdPrefix(kPrefix.data(), 8);
        caseTransport.SetCustCmdPrefix("CustomPX");
        caseTransport.fnCustomPrefix = [] { return -1; };
        caseTransport.RegisterEvent(0x10);
        // Code 0x20 has both a receive handler that fails and an event handler that would record a
        // delivery, so an event queued in spite of the failure would show up below.
        caseTransport.RegisterRecv(0x20, static_cast<ProtocolBase::RecvHandler>(&TestProtocol::FailRead));
        caseTransport.RegisterEventHandler(0x20, static_cast<ProtocolBase::EventHandler>(&TestProtocol::RecordEvent));
        ASSERT_EQ(caseTransport.ConnectTo(casePeer.Port()), 0);
        ASSERT_TRUE(casePeer.Accept());
        ASSERT_TRUE(casePeer.Write(c.strBytes));
        // Closing after the write lets the peer's bytes arrive ahead of the end of the stream,
        // which puts the end inside the frame.
        if (c.bCloseAfter) casePeer.Close();
        EXPECT_TRUE(WaitUntil([&] { return caseTransport.nConnectCloseDone.load() == 1; })) << c.szName;
        EXPECT_EQ(caseTransport.GetErrorCode(), c.nExpected) << c.szName;
        EXPECT_FALSE(caseTransport.IsConnected()) << c.szName;
        // A frame that was not read completely leaves no trace as an event: nothing queued,
        // delivered or logged as received.
        EXPECT_EQ(caseTransport.QueuedEvents(), 0u) << c.szName;
        EXPECT_TRUE(caseTransport.Deliveries().empty()) << c.szName;
        EXPECT_TRUE(caseTransport.Log().LinesWith("got event").empty()) << c.szName;
    }
}

// A peer that sends slowly, stalls or sends stray bytes holds up neither a
// prefix change nor a close; a prefix that arrives slowly is no failure.
TEST(NetworkThreadSlowPeer, PrefixChangeAndCloseNeverWaitForThePeer) {
    struct Case {
        const char* szName;
        std::string strFirst;  // sent at once
        bool bTrickleStray;    // then one stray byte every 20 ms
    };
    const Case cases[] = {
        {"stray bytes trickle in", "", true},
        {"a frame stalls inside its payload", kPrefix + Bytes({0x10, 5}) + "ab", false},
        {"a prefix stalls half way", "Velm", false},
    };
    for (const Case& c : cases) {
        LoopbackPeer peer;
        TestProtocol transport;
        // The receive limit is far longer than the bounds of 200 and 500 ms below, so a call that
        // waited for a blocked receive would miss them.
        transport.SetSndRcvTimeout(5);
        transport.SetCmdPrefix(kPrefix.data(), 8);
        transport.RegisterEvent(0x10);
        ASSERT_EQ(transport.ConnectTo(peer.Port()), 0);
        ASSERT_TRUE(peer.Accept());
        ASSERT_TRUE(peer.Write(c.strFirst + (c.bTrickleStray ? "xxxxxxxx" : "")));
        std::atomic<bool> bDone{false};
        // Keeps sending through both timed calls. In the cases without stray bytes the loop ends
        // at once.
        std::thread trickle([&] {
            while (c.bTrickleStray && !bDone) {
                peer.Write("x");
                platform::Sleep(20);
            }
        });
        // Lets the receive thread use up the first bytes and reach the stall before the prefix is
        // changed.
        platform::Sleep(200);
        uint32_t nStart = platform::GetTickCount();
        transport.SetCmdPrefix("", 0);
        EXPECT_LT(platform::MsSince(nStart), 200u) << c.szName << ": the prefix change waited";
        platform::Sleep(100);
        nStart = platform::GetTickCount();
        transport.CloseConnect();
        EXPECT_LT(platform::MsSince(nStart), 500u) << c.szName << ": the close waited";
        // Set only after the close, so that bytes still trickle in while it runs, and before the
        // join, which would otherwise never return.
        bDone = true;
        trickle.join();
        EXPECT_EQ(transport.GetErrorCode(), 0) << c.szName << ": a close that was asked for records nothing";
        EXPECT_EQ(transport.nConnectCloseCalls.load(), 0) << c.szName;
    }
}

TEST_F(NetworkThreadTest, PrefixArrivingSlowerThanTheReceiveLimitIsNoFailure) {
    transport.SetSndRcvTimeout(1);
    Connect();
    ASSERT_TRUE(peer.Write("Vel"));
    // The pause is longer than the limit of 1 set above. Inside a payload such a stall ends the
    // connection, as in FailuresEndTheConnection; half a prefix may wait.
    platform::Sleep(1500);
    ASSERT_TRUE(peer.Write("morin" + Bytes({0x10, 1}) + "z"));
    ASSERT_TRUE(WaitDeliveries(1));
    EXPECT_EQ(transport.Deliveries()[0].strPayload, "z");
    EXPECT_TRUE(transport.IsConnected());
    EXPECT_EQ(transport.GetErrorCode(), 0);
}

// The lines the summaries of left-out lines count.
uint32_t LeftOutLines(const LogCapture& log) {
    // Adds up every summary line, since each log window can write one of its own.
    uint32_t nLeftOut = 0;
    for (const std::string& strLine : log.LinesWith(" log lines of the peer's frames left out sock:")) {
        unsigned nCount = 0;
        // Skips the time at the front of the line, whose digits would be read as the count. "|
        // NetworkThread 12 log lines" adds 12; a line without a number adds nothing.
        const size_t nAt = strLine.find("| NetworkThread ");
        if (nAt != std::string::npos && std::sscanf(strLine.c_str() + nAt, "| NetworkThread %u ", &nCount) == 1)
            nLeftOut += nCount;
    }
    return nLeftOut;
}

TEST_F(NetworkThreadTest, LinesOfStrayDataAndUnknownCodesAreBudgetedPerSecondAndCounted) {
    struct Case {
        const char* szName;
        std::string strPrefix;
        std::string strStray;
        std::string strLine;  // one per stray unit, up to the budget
    };
    // The same limit is reached by two paths: bytes dropped in the search for a prefix, and codes
    // nobody registered. In the second case each 0x33 is a whole frame.
    const Case cases[] = {
        {"stray bytes before a prefix", kPrefix, std::string(100, 'x'),
         " NOTICE| NetworkThread unknown prefix data 0x78 "},
        {"unknown codes without a prefix", "", std::string(40, '\x33'),
         " NOTICE| <== NetworkThread got exceptional event 0x33 "},
    };
    for (const Case& c : cases) {
        LoopbackPeer casePeer;
        TestProtocol caseTransport;
        caseTransport.SetCmdPrefix(c.strPrefix.data(), static_cast<uint32_t>(c.strPrefix.size()));
        caseTransport.RegisterEvent(0x10);
        ASSERT_EQ(caseTransport.ConnectTo(casePeer.Port()), 0);
        ASSERT_TRUE(casePeer.Accept());
        // The valid event comes last, so its delivery proves that all stray units before it have
        // been handled.
        ASSERT_TRUE(casePeer.Write(c.strStray + Event(0x10, "ok", c.strPrefix)));
        ASSERT_TRUE(WaitUntil([&] { return caseTransport.Deliveries().size() == 1; })) << c.szName;
        EXPECT_EQ(caseTransport.Log().LinesWith(c.strLine).size(), LogBudget::kLinesPerSecond) << c.szName;
        // A second run in the same second finds the budget spent.
        ASSERT_TRUE(casePeer.Write(c.strStray.substr(0, 10) + Event(0x10, "ok", c.strPrefix)));
        ASSERT_TRUE(WaitUntil([&] { return caseTransport.Deliveries().size() == 2; })) << c.szName;
        EXPECT_EQ(caseTransport.Log().LinesWith(c.strLine).size(), LogBudget::kLinesPerSecond) << c.szName;
        // The rest, and the events' own lines, are counted in a line within a
        // window or two (the receive thread looks again after its idle wait).
        const uint32_t nLeftOut = static_cast<uint32_t>(c.strStray.size()) - LogBudget::kLinesPerSecond + 1 + 10 + 1;
        // In the first case 100 stray bytes, one event, 10 more bytes and another event make 112
        // lines; in the second, 40 codes give 52. What the budget did not let through must appear
        // in the summaries exactly, so no line is lost uncounted.
        EXPECT_TRUE(WaitUntil([&] { return LeftOutLines(caseTransport.Log()) == nLeftOut; },
                              2 * ProtocolBase::kIdleWaitMs + 2000))
            << c.szName << ": " << LeftOutLines(caseTransport.Log());
        // A new window writes lines again.
        ASSERT_TRUE(casePeer.Write(c.strStray.substr(0, 2) + Event(0x10, "ok", c.strPrefix)));
        ASSERT_TRUE(WaitUntil([&] { return caseTransport.Deliveries().size() == 3; })) << c.szName;
        // Both new stray units are written, which takes the total to the budget plus two.
        EXPECT_EQ(caseTransport.Log().LinesWith(c.strLine).size(), LogBudget::kLinesPerSecond + 2) << c.szName;
    }
}

// Floods log at WARN so that the one NOTICE line per dropped byte stays out.
class NetworkThreadFloodTest : public NetworkThreadTest {
protected:
    NetworkThreadFloodTest() : NetworkThreadTest(LOG_WARN) {}
};

TEST_F(NetworkThreadFloodTest, GarbageAndUnreadPayloadsAreDroppedWithoutGrowth) {
    Connect();
    std::string strGarbage(1024 * 1024, '\0');
    // Neighbouring bytes differ by 131 modulo 251, so after 'V' (86) comes 217 and never 'e'
    // (101). The garbage therefore cannot contain the prefix by chance.
    for (size_t i = 0; i < strGarbage.size(); ++i) strGarbage[i] = static_cast<char>((i * 131) % 251);
    // The 256 KB behind the unknown code are not skipped as a payload but dropped byte by byte,
    // like the garbage.
    const std::string strUnread = kPrefix + Bytes({0x33}) + std::string(256 * 1024, 'u');  // exceptional event
    ASSERT_TRUE(peer.Write(strGarbage + strUnread + Event(0x10, "survived")));
    ASSERT_TRUE(WaitUntil([&] { return transport.Deliveries().size() == 1; }, 60000));
    EXPECT_EQ(transport.Deliveries()[0].strPayload, "survived");
    // However much was thrown away, no more than one prefix length stays peeked in the channel.
    EXPECT_LE(transport.Channel().PeekedBytes(), kPrefix.size());
    EXPECT_TRUE(transport.IsConnected());
}

TEST_F(NetworkThreadFloodTest, EventFloodWithNothingDeliveringIsBounded) {
    // Without a dispatcher nothing leaves the queue, so it fills to its limit and stays there.
    Connect(kPrefix, true);
    const size_t nSent = EventQueue::kMaxEvents + 500;
    std::string strFlood;
    for (size_t i = 0; i < nSent; ++i) strFlood += Event(0x10, "e");
    ASSERT_TRUE(peer.Write(strFlood + Event(0x14, "x")));
    // One line per dropped event up to the log budget, the rest counted.
    const size_t nDropped = nSent - EventQueue::kMaxEvents + 1;
    // Written warnings and summarised ones are added together, so the sum does not depend on how
    // the flood falls into log windows.
    const auto Reported = [&] {
        return transport.Log().LinesWith(" WARN  | NetworkThread event queue full, event 0x").size() +
               LeftOutLines(transport.Log());
    };
    // The flood exceeds the queue by 500 and the final 0x14 finds it full as well, so 501 events
    // must be accounted for.
    ASSERT_TRUE(WaitUntil([&] { return Reported() == nDropped; }, 60000)) << Reported();
    EXPECT_EQ(transport.QueuedEvents(), EventQueue::kMaxEvents);
    EXPECT_EQ(
        transport.Log().LinesWith(" WARN  | NetworkThread event queue full, event 0x10 len=2 dropped sock:").size(),
        LogBudget::kLinesPerSecond);
    EXPECT_TRUE(transport.IsConnected()) << "the connection goes on";
}

}  // namespace
