// Protects OpenConnect and CloseConnect: candidate ports, socket options, failure codes, reentry refusal, and no leaked
// descriptor or thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "support/LoopbackPeer.h"
#include "support/ProcessResources.h"
#include "support/RefusingPort.h"
#include "support/SocketOptions.h"
#include "support/TestProtocol.h"
#include "support/TimerHandler.h"
#include "support/WaitUntil.h"

namespace {

// A transport's wake-ups make their sockets at their first use (on Windows
// not at construction): made here before descriptors are counted.
void MakeWakeSockets(TestProtocol& transport) {
    transport.InterruptWaits();
    transport.ResumeWaits();
    transport.CloseConnect();
}

// Connects a TestProtocol to ports on the loopback address and judges the outcome by the returned
// code, the captured log lines, the elapsed ticks and the number of open descriptors. LoopbackPeer
// stands for a server that takes the connection, RefusingPort for one that turns it away until it
// is told to listen. A log text searched for often ends in " [", where the source location begins,
// so that a number before it is matched whole. Threads that call into the transport or end on
// their own are joined or waited for before their effects are checked.
std::string PortText(uint16_t nPort) { return std::to_string(nPort); }

TEST(OpenConnect, OnePortConnectsAndStartsTheThreads) {
    LoopbackPeer peer;
    TestProtocol transport;
    const uint32_t nStart = platform::GetTickCount();
    // The checks below need a live connection, so a failed connect ends the test here instead of
    // adding a string of follow-on failures.
    ASSERT_EQ(transport.ConnectTo(peer.Port()), 0);
    EXPECT_LT(platform::MsSince(nStart), 1000u);
    EXPECT_TRUE(transport.IsConnected());
    EXPECT_TRUE(transport.Running());
    EXPECT_TRUE(transport.HasThreadGroup());
    EXPECT_TRUE(transport.HasDispatcherThread());
    EXPECT_EQ(transport.GetErrorCode(), 0);
    // The closing " [" ends the socket number: without it a search for socket 7 would also match a
    // line about socket 71.
    const std::string strUse =
        "OpenConnect use port# " + PortText(peer.Port()) + " sock:" + std::to_string(transport.GetSocket()) + " [";
    EXPECT_EQ(transport.Log().LinesWith(strUse).size(), 1u);
    EXPECT_EQ(transport.Log().LinesWith("OpenConnect 127.0.0.1 1 0 5 [").size(), 1u);
    // The two threads write their begin lines themselves, possibly after ConnectTo has returned,
    // so these lines are waited for and not looked up just once.
    EXPECT_TRUE(WaitUntil([&] { return !transport.Log().LinesWith("NetworkThread begin sock:").empty(); }));
    EXPECT_TRUE(WaitUntil([&] { return !transport.Log().LinesWith("DispatcherThread begin sock:").empty(); }));
}

// The socket has two modes in its life: non-blocking while the handshake callback runs inside
// ConnectTo, blocking once ConnectTo has returned. The callback stores what it saw in a local
// flag, which is checked after the connect.
TEST(OpenConnect, SocketIsBlockingWithTheConfiguredOptions) {
    LoopbackPeer peer;
    TestProtocol transport;
    // The limit is given in seconds and set before connecting; the same 2 must come back from the
    // socket as 2000 ms for sending and for receiving.
    transport.SetSndRcvTimeout(2);
    bool bNonBlockingInHandshake = false;
    transport.fnHandshake = [&](platform::Socket sock) {
        bNonBlockingInHandshake = IsNonBlocking(sock);
        return 0;
    };
    ASSERT_EQ(transport.ConnectTo(peer.Port()), 0);
    EXPECT_EQ(transport.Log().LinesWith("SetSndRcvTimeout 2 [").size(), 1u);
    EXPECT_TRUE(bNonBlockingInHandshake);
    const platform::Socket fd = transport.GetSocket();
    EXPECT_FALSE(IsNonBlocking(fd));
    const SocketOptions options = ReadSocketOptions(fd);
    EXPECT_TRUE(options.bNoDelay);
    EXPECT_TRUE(options.bOobInline);
    EXPECT_EQ(options.nSendLimitMs, 2000);
    EXPECT_EQ(options.nRecvLimitMs, 2000);
}

TEST(OpenConnect, OnlyTheSecondPortAcceptsSoTheFirstIsClosed) {
    RefusingPort refusing;
    LoopbackPeer peer;
    TestProtocol transport;
    MakeWakeSockets(transport);
    const int nDescriptorsBefore = CountDescriptors();
    std::vector<uint16_t> vecPort{refusing.Port(), peer.Port()};
    ASSERT_EQ(transport.OpenConnect("127.0.0.1", vecPort, false, 5), 0);
    EXPECT_EQ(transport.Log().LinesWith("OpenConnect use port# " + PortText(peer.Port()) + " sock:").size(), 1u);
    EXPECT_EQ(CountDescriptors(), nDescriptorsBefore + 1) << "only the kept socket stays open";
    ASSERT_TRUE(peer.Accept());
    EXPECT_EQ(transport.SendCommandData("ok", 2, 0), 2);
    EXPECT_EQ(peer.Read(2), "ok");
}

TEST(OpenConnect, FailuresRecordTheirCodes) {
    RefusingPort refusing;
    RefusingPort other;
    const std::string strPort = PortText(refusing.Port());
    struct Case {
        const char* szName;
        const char* szAddress;
        std::vector<uint16_t> vecPort;
        int32_t nConnectTimeout;
        int32_t nExpected;
        std::string strMessage;  // the composed message up to the source location
        uint32_t nMinMs;
    };
    const Case cases[] = {
        {"no ports",
         "127.0.0.1",
         {},
         5,
         ErrorCode::kEmptyPortList,
         "It's invliad to specify empty port number vector (vecPort) to OpenConnect().",
         0},
        {"nobody listens",
         "127.0.0.1",
         {refusing.Port()},
         1,
         ErrorCode::kNoConnection,
         "No TCP connection could be built to IP:127.0.0.1 Port:" + strPort + "  [",
         900},
        {"two ports refused",
         "127.0.0.1",
         {refusing.Port(), other.Port()},
         1,
         ErrorCode::kNoConnection,
         "No TCP connection could be built to IP:127.0.0.1 Port:" + strPort + " " + PortText(other.Port()) + "  [",
         900},
        {"no time to wait",
         "127.0.0.1",
         {refusing.Port()},
         0,
         ErrorCode::kNoConnection,
         "No TCP connection could be built to IP:127.0.0.1 Port:" + strPort + "  [",
         0},
        // No address can ever connect: at once, not after the 5 s limit.
        {"null address",
         nullptr,
         {refusing.Port()},
         5,
         ErrorCode::kNoConnection,
         "No TCP connection could be built to IP: Port:" + strPort + "  [",
         0},
        {"malformed address",
         "not.an.address",
         {refusing.Port()},
         5,
         ErrorCode::kNoConnection,
         "No TCP connection could be built to IP:not.an.address Port:" + strPort + "  [",
         0},
        {"address out of range",
         "999.1.1.1",
         {refusing.Port()},
         5,
         ErrorCode::kNoConnection,
         "No TCP connection could be built to IP:999.1.1.1 Port:" + strPort + "  [",
         0},
        // Nothing connects to port 0 either.
        {"port 0",
         "127.0.0.1",
         {0},
         5,
         ErrorCode::kNoConnection,
         "No TCP connection could be built to IP:127.0.0.1 Port:0  [",
         0},
    };
    for (const Case& c : cases) {
        TestProtocol transport;
        std::vector<uint16_t> vecPort = c.vecPort;
        MakeWakeSockets(transport);
        const int nDescriptorsBefore = CountDescriptors();
        const uint32_t nStart = platform::GetTickCount();
        EXPECT_EQ(transport.OpenConnect(c.szAddress, vecPort, false, c.nConnectTimeout), c.nExpected) << c.szName;
        const uint32_t nElapsed = platform::MsSince(nStart);
        EXPECT_GE(nElapsed, c.nMinMs) << c.szName;
        EXPECT_LT(nElapsed, c.nMinMs + 3000) << c.szName;
        EXPECT_EQ(std::string(transport.GetErrorMessage()).rfind(c.strMessage, 0), 0u)
            << c.szName << ": " << transport.GetErrorMessage();
        EXPECT_EQ(transport.Log().LinesWith(" ERROR | ErrorCode=" + std::to_string(c.nExpected)).size(), 1u)
            << c.szName;
        EXPECT_FALSE(transport.IsConnected()) << c.szName;
        EXPECT_EQ(CountDescriptors(), nDescriptorsBefore) << c.szName << ": every candidate closed";
    }
}

// The port starts to listen after 1.5 s, well inside the 5 s limit. An attempt made at the start
// alone would be refused, so a result of 0 proves that later attempts were made.
TEST(OpenConnect, RefusedAttemptsAreRepeatedUntilThePeerListens) {
    RefusingPort late;
    TestProtocol transport;
    std::thread starter([&] {
        platform::Sleep(1500);
        late.StartListening();
    });
    const uint32_t nStart = platform::GetTickCount();
    // EXPECT and not ASSERT: an early return would destroy the thread object before join, and
    // destroying a joinable std::thread terminates the program.
    EXPECT_EQ(transport.ConnectTo(late.Port(), false, 5), 0) << "a peer that listens late is reached";
    const uint32_t nElapsed = platform::MsSince(nStart);
    starter.join();
    EXPECT_GE(nElapsed, 1400u);
    // Together the bounds accept 1400 to 2499 ms, the lower one with 100 ms of slack for timing.
    EXPECT_LT(nElapsed, 1500u + 1000u) << "reached soon after it listened, not at the limit";
    EXPECT_EQ(transport.GetErrorCode(), 0);
    EXPECT_EQ(transport.Log().LinesWith("OpenConnect use port# " + PortText(late.Port())).size(), 1u);
}

// Another thread interrupts after 200 ms a connect that may last 10 s. The caller gets the same
// code as for an ordinary failure to connect, only much sooner.
TEST(OpenConnect, StopInterruptsAConnectInProgress) {
    RefusingPort refusing;
    TestProtocol transport;
    std::thread stopper([&] {
        platform::Sleep(200);
        transport.InterruptWaits();
    });
    const uint32_t nStart = platform::GetTickCount();
    EXPECT_EQ(transport.ConnectTo(refusing.Port(), false, 10), ErrorCode::kNoConnection);
    EXPECT_LT(platform::MsSince(nStart), 1000u);
    stopper.join();
    // ResumeWaits comes after the join, so the interrupt cannot arrive behind it and cut the
    // second connect short.
    transport.ResumeWaits();
    LoopbackPeer peer;
    EXPECT_EQ(transport.ConnectTo(peer.Port()), 0) << "after ResumeWaits a connect works again";
}

// The empty list is refused, yet the connection made earlier does not survive the call: the
// transport reports none, and the peer sees its end close.
TEST(OpenConnect, EmptyPortListStillClosesTheEarlierConnection) {
    LoopbackPeer peer;
    TestProtocol transport;
    ASSERT_EQ(transport.ConnectTo(peer.Port()), 0);
    ASSERT_TRUE(peer.Accept());
    std::vector<uint16_t> vecNone;
    EXPECT_EQ(transport.OpenConnect("127.0.0.1", vecNone, false, 5), ErrorCode::kEmptyPortList);
    EXPECT_FALSE(transport.IsConnected());
    EXPECT_TRUE(peer.WaitForClose());
}

TEST(OpenConnect, RejectingHandshakeGivesItsOwnCodeWithoutSpinning) {
    LoopbackPeer peer;
    TestProtocol transport;
    transport.fnHandshake = [](platform::Socket) { return -1; };
    MakeWakeSockets(transport);
    const int nDescriptorsBefore = CountDescriptors();
    EXPECT_EQ(transport.ConnectTo(peer.Port(), false, 1), ErrorCode::kHandshakeFailed);
    EXPECT_GE(transport.nHandshakeCalls.load(), 1);
    EXPECT_LE(transport.nHandshakeCalls.load(), 60) << "offered about once per 30 ms, not in a busy loop";
    EXPECT_FALSE(transport.IsConnected());
    EXPECT_EQ(CountDescriptors(), nDescriptorsBefore);
}

// While the outer connect waits, its message pump runs the timer handler, which calls back into
// the same object. Both inner calls must be turned away, and the outer one must still run to its
// own result.
TEST(OpenConnect, TimerHandlerInsideTheWaitIsRefusedReentry) {
    RefusingPort refusing;
    TestProtocol transport;
    // The 1 marks an inner call that has not been made. If the handler never ran, it would still
    // be there and fail the comparisons with kReentryRefused.
    int32_t nInnerOpen = 1;
    int32_t nInnerRequest = 1;
    bool bFlagSeen = false;
    TimerHandler timer([&](platform::PumpKind) {
        // The timer fires many times during the wait; after the first inner result the handler
        // does nothing more, which is why just one refusal line per function is expected in the
        // log.
        if (nInnerOpen != 1) return;
        bFlagSeen = transport.IsInMsgPump();
        std::vector<uint16_t> vecPort{refusing.Port()};
        nInnerOpen = transport.OpenConnect("127.0.0.1", vecPort, false, 5);
        std::string strPayload = "p";
        nInnerRequest = transport.RequestCommand(0x05, 0x06, "Inner", strPayload, true, 5);
    });
    EXPECT_EQ(transport.ConnectTo(refusing.Port(), false, 1), ErrorCode::kNoConnection)
        << "the outer call goes on undisturbed";
    EXPECT_TRUE(bFlagSeen);
    EXPECT_EQ(nInnerOpen, ErrorCode::kReentryRefused);
    EXPECT_EQ(nInnerRequest, ErrorCode::kReentryRefused);
    // More than five calls within the 1 s limit show that the pump runs throughout the wait and
    // not just once.
    EXPECT_GT(timer.Calls(), 5);
    for (platform::PumpKind kind : timer.Kinds()) EXPECT_EQ(kind, platform::PumpKind::kAllMessages);
    EXPECT_EQ(transport.Log().LinesWith("Function reentry is not allowed: ProtocolBase::OpenConnect [").size(), 1u);
    EXPECT_EQ(transport.Log().LinesWith("Function reentry is not allowed: ProtocolBase::RequestCommand [").size(), 1u);
    EXPECT_FALSE(transport.IsInMsgPump());
}

TEST(OpenConnect, ConnectingAgainClosesTheOldConnectionFirst) {
    LoopbackPeer first;
    LoopbackPeer second;
    TestProtocol transport;
    ASSERT_EQ(transport.ConnectTo(first.Port()), 0);
    ASSERT_TRUE(first.Accept());
    // Read before the second connect, since GetSocket gives the new connection's socket
    // afterwards.
    const platform::Socket nOldSocket = transport.GetSocket();
    ASSERT_EQ(transport.ConnectTo(second.Port()), 0);
    EXPECT_TRUE(first.WaitForClose());
    const std::vector<std::string> lines = transport.Log().Lines();
    // An index equal to lines.size() means that the line was not found; the assertion after the
    // loop relies on this for the close line.
    size_t nClose = lines.size(), nUse = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("CloseConnect 1 sock:" + std::to_string(nOldSocket) + " [") != std::string::npos) nClose = i;
        if (lines[i].find("OpenConnect use port# " + PortText(second.Port())) != std::string::npos) nUse = i;
    }
    ASSERT_LT(nClose, lines.size());
    EXPECT_LT(nClose, nUse);
}

TEST(OpenConnect, CloseConnectStopsTheThreadsAndClosesTheSocket) {
    LoopbackPeer peer;
    TestProtocol transport;
    // Closing an object that was never connected is allowed and only writes its line, with 0 for
    // no connection and -1 for no socket.
    transport.CloseConnect();
    EXPECT_EQ(transport.Log().LinesWith("CloseConnect 0 sock:-1 [").size(), 1u);
    EXPECT_EQ(transport.Log().Lines().size(), 1u) << "on an idle object the line is all";

    ASSERT_EQ(transport.ConnectTo(peer.Port()), 0);
    ASSERT_TRUE(peer.Accept());
    const uint32_t nStart = platform::GetTickCount();
    transport.CloseConnect();
    EXPECT_LT(platform::MsSince(nStart), 1000u);
    EXPECT_FALSE(transport.IsConnected());
    EXPECT_EQ(transport.GetSocket(), platform::kInvalidSocket);
    EXPECT_FALSE(transport.Running());
    EXPECT_FALSE(transport.HasThreadGroup());
    EXPECT_TRUE(transport.HasDispatcherThread()) << "held until the next OpenConnect";
    EXPECT_TRUE(peer.WaitForClose());
    // The network thread's end line must be there when CloseConnect returns, so it is checked at
    // once. The dispatcher thread may finish a little later, so its line is waited for.
    EXPECT_EQ(transport.Log().LinesWith("NetworkThread end sock:").size(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return transport.Log().LinesWith("DispatcherThread end sock:").size() == 1u; }));
    EXPECT_EQ(transport.GetErrorCode(), 0) << "a requested close records nothing";
    EXPECT_EQ(transport.nConnectCloseCalls.load(), 0) << "and starts no closer thread";
}

// Goes through both ways a connection can end: even cycles close from this side, odd ones from the
// peer's. One descriptor lost per cycle would show as 500 more at the end.
TEST(OpenConnect, FiveHundredCyclesLeakNoDescriptorAndNoThread) {
    LoopbackPeer peer;
    const int nDescriptorsBefore = CountDescriptors();
    const int nThreadsBefore = BaselineThreadCount();
    {
        // The inner block destroys the transport before the counts are compared, so whatever it
        // still holds after the last cycle is not taken for a leak.
        TestProtocol transport;
        for (int i = 0; i < 500; ++i) {
            ASSERT_EQ(transport.ConnectTo(peer.Port()), 0) << i;
            ASSERT_TRUE(peer.Accept()) << i;
            if (i % 2 == 0) {
                transport.CloseConnect();
            } else {
                peer.Close();  // the receive thread ends by itself and a closer thread closes
                // The closing happens on another thread, so the next cycle may start only after
                // the transport has reported the connection gone.
                ASSERT_TRUE(WaitUntil([&] { return !transport.IsConnected(); })) << i;
            }
        }
        peer.Close();
    }
    EXPECT_EQ(CountDescriptors(), nDescriptorsBefore);
    // Threads may need a moment to end, so their number gets up to 2000 ms to return to the
    // baseline, while descriptors are compared at once.
    EXPECT_TRUE(WaitForThreadCount(nThreadsBefore, 2000))
        << CountThreads() << " threads, " << nThreadsBefore << " before";
}

}  // namespace
