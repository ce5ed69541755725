// Protects RequestCommand: the frame sent, the wait for the answer and every outcome of it, and the pumping during the
// wait.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/Clock.h"
#include "support/LoopbackPeer.h"
#include "support/SystemErrors.h"
#include "support/TestProtocol.h"
#include "support/TimerHandler.h"

namespace {

// The whole frame as it travels: the 8-byte prefix, the request code 0x05, then the three payload
// bytes with no length field between them, 12 bytes in all. Request() must keep sending this same
// code and payload, since the peer compares with this text and takes its size as the number of
// bytes to read.
const std::string kRequestFrame = "Velmorin" + Bytes({0x05, 0xAA, 0xBB, 0xCC});

// Each test starts connected: the test thread calls Request() and blocks in it, while peerThread
// plays the far end. strReceived is filled by that thread without a lock, so it may be read only
// after the join.
class RequestCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        transport.SetCmdPrefix("Velmorin", 8);
        // Code 0x06 gets both a receive handler and an event handler, so a test can tell an
        // awaited answer from an unrequested frame by which of the two recorded it. Both are in
        // place before the connection exists and a frame can arrive.
        transport.RegisterRecv(0x06, static_cast<ProtocolBase::RecvHandler>(&TestProtocol::ReadFour));
        transport.RegisterEventHandler(0x06, static_cast<ProtocolBase::EventHandler>(&TestProtocol::RecordEvent));
        // Connecting before accepting works on one thread because the listening socket's backlog
        // completes the handshake.
        ASSERT_EQ(transport.ConnectTo(peer.Port()), 0);
        ASSERT_TRUE(peer.Accept());
    }
    void TearDown() override {
        // Some tests join the thread themselves and others never start it, hence the check.
        // Destroying a joinable std::thread would terminate the process.
        if (peerThread.joinable()) peerThread.join();
    }
    // The peer reads the request frame, then runs fnThen.
    template <typename Then>
    void PeerAnswers(Then fnThen) {
        // fnThen is copied into the thread because this call returns while the thread still runs.
        // Whatever fnThen captured by reference must live until the join.
        peerThread = std::thread([this, fnThen] {
            strReceived = peer.Read(kRequestFrame.size());
            fnThen();
        });
    }
    // nTimeout is in seconds. An nAnsCode of 0 means that no answer is expected.
    int32_t Request(int32_t nAnsCode, int32_t nTimeout, bool bPumpAll = false) {
        std::string strPayload = Bytes({0xAA, 0xBB, 0xCC});
        return transport.RequestCommand(0x05, nAnsCode, "Probe", strPayload, bPumpAll, nTimeout);
    }
    size_t ErrorLines(int32_t nCode) {
        // The space after the number keeps a code from matching a longer one that begins with the
        // same digits, as 10 would match 100.
        return transport.Log().LinesWith(" ERROR | ErrorCode=" + std::to_string(nCode) + " ").size();
    }

    LoopbackPeer peer;
    TestProtocol transport;
    std::thread peerThread;
    std::string strReceived;
};

TEST_F(RequestCommandTest, AnswerAfterOneSecondIsReadOnTheReceiveThread) {
    PeerAnswers([this] {
        platform::Sleep(1000);
        peer.Write("Velmorin" + Bytes({0x06, 1, 2, 3, 4}));
    });
    TimerHandler timer;
    const uint32_t nStart = platform::GetTickCount();
    EXPECT_EQ(Request(0x06, 5), 0);
    const uint32_t nElapsed = platform::MsSince(nStart);
    peerThread.join();
    EXPECT_EQ(strReceived, kRequestFrame);
    // The lower bound leaves 50 ms for coarse ticks. The upper bound lies well under the 5 s
    // limit, so it was the answer that ended the wait.
    EXPECT_GE(nElapsed, 950u);
    EXPECT_LT(nElapsed, 3000u);
    EXPECT_EQ(transport.LastReceived(), Bytes({1, 2, 3, 4}));
    EXPECT_EQ(transport.GetErrorCode(), 0);
    EXPECT_EQ(transport.PendingAnswer(), 0);
    EXPECT_EQ(transport.Log().LinesWith("<== NetworkThread got response 0x06 sock:").size(), 1u);
    EXPECT_EQ(transport.Log().LinesWith("==> RequestCommand Req:0x05 Ans:0x06 Probe 3 0 5 0 [").size(), 1u);
    EXPECT_GT(timer.Calls(), 0);
    // Without bPumpAll the wait may dispatch timer and paint messages only.
    for (platform::PumpKind kind : timer.Kinds()) EXPECT_EQ(kind, platform::PumpKind::kTimerAndPaint);
    // Gives a wrongly queued event time to be delivered; checked at once, the list could be empty
    // merely because delivery was still to come.
    platform::Sleep(60);
    EXPECT_TRUE(transport.Deliveries().empty()) << "an answer is not an event";
}

TEST_F(RequestCommandTest, NoAnswerWithinTheLimit) {
    const uint32_t nStart = platform::GetTickCount();
    EXPECT_EQ(Request(0x06, 1, true), ErrorCode::kResponseTimeout);
    EXPECT_GE(platform::MsSince(nStart), 950u);
    // rfind with position 0 can match only at the start, so this is a prefix test and the text
    // after the bracket stays free.
    EXPECT_EQ(std::string(transport.GetErrorMessage())
                  .rfind("Probe command failed to receive response packet within 1 seconds. [", 0),
              0u);
    EXPECT_EQ(ErrorLines(ErrorCode::kResponseTimeout), 1u);
    EXPECT_EQ(transport.PendingAnswer(), 0);
    EXPECT_EQ(peer.Read(kRequestFrame.size()), kRequestFrame);
}

TEST_F(RequestCommandTest, ZeroTimeoutDoesNotWaitAndALateAnswerIsAnEvent) {
    const uint32_t nStart = platform::GetTickCount();
    EXPECT_EQ(Request(0x06, 0), 0);
    EXPECT_LT(platform::MsSince(nStart), 500u);
    EXPECT_EQ(transport.PendingAnswer(), 0);
    EXPECT_EQ(
        transport.Log().LinesWith("Probe command will not wait for response due to timeout is set to 0 second.").size(),
        1u);
    EXPECT_EQ(peer.Read(kRequestFrame.size()), kRequestFrame);
    // No answer is pending any more, so the same code that ReadFour would have taken now goes to
    // RecordEvent.
    peer.Write("Velmorin" + Bytes({0x06, 0, 9, 9, 9}));  // RecordEvent reads the first byte as a length: 0
    const uint32_t nWait = platform::GetTickCount();
    while (transport.Deliveries().empty() && platform::MsSince(nWait) < 3000) platform::Sleep(5);
    ASSERT_EQ(transport.Deliveries().size(), 1u);
    EXPECT_EQ(transport.Deliveries()[0].byCode, 0x06);
}

TEST_F(RequestCommandTest, AnswerCodeZeroAwaitsNothing) {
    TimerHandler timer;
    EXPECT_EQ(Request(0x00, 5, true), 0);
    // The 5 s limit plays no part when no answer is awaited, yet messages are still pumped once.
    EXPECT_EQ(timer.Calls(), 1) << "one pass of pumping";
    EXPECT_EQ(transport.GetErrorCode(), 0);
}

TEST_F(RequestCommandTest, PeerCloseDuringTheWaitReturnsTheRecordedCode) {
    uint32_t nClosedAt = 0;
    PeerAnswers([&] {
        platform::Sleep(200);
        // Taken before the close, so the return cannot carry an earlier time and make the unsigned
        // difference below wrap to a huge value.
        nClosedAt = platform::GetTickCount();
        peer.Close();
    });
    EXPECT_EQ(Request(0x06, 5), ErrorCode::kGracefulClose);
    // Taken before the join, so the time spent joining does not count as reaction time.
    const uint32_t nReturnedAt = platform::GetTickCount();
    peerThread.join();
    EXPECT_LT(nReturnedAt - nClosedAt, 1000u) << "noticed within a few 30 ms slices";
    EXPECT_EQ(ErrorLines(ErrorCode::kGracefulClose), 1u) << "logged once, by the receive thread";
    EXPECT_EQ(transport.Log().LinesWith("ErrorCode=" + std::to_string(ErrorCode::kResponseTimeout)).size(), 0u);
}

TEST_F(RequestCommandTest, FailingAnswerHandlerEndsTheConnection) {
    // The handler for 0x06 is exchanged between two connections, which is why the connect and
    // accept of SetUp are repeated here.
    transport.CloseConnect();
    transport.RegisterRecv(0x06, static_cast<ProtocolBase::RecvHandler>(&TestProtocol::FailRead));
    ASSERT_EQ(transport.ConnectTo(peer.Port()), 0);
    ASSERT_TRUE(peer.Accept());
    PeerAnswers([this] { peer.Write("Velmorin" + Bytes({0x06})); });
    // The peer never closes in this test, yet the result is the same code as for a peer's close:
    // the failed handler makes the transport end the connection itself, as WaitForClose confirms
    // from the far end.
    EXPECT_EQ(Request(0x06, 5), ErrorCode::kGracefulClose);
    EXPECT_EQ(transport.PendingAnswer(), 0x06) << "a failed answer leaves the code set";
    EXPECT_TRUE(peer.WaitForClose());
}

TEST_F(RequestCommandTest, WithoutConnectionTheSendFails) {
    transport.CloseConnect();
    EXPECT_EQ(Request(0x06, 5), -kErrorNotASocket);
    EXPECT_EQ(ErrorLines(-kErrorNotASocket), 1u);
    EXPECT_EQ(transport.PendingAnswer(), 0);
}

TEST_F(RequestCommandTest, TimerHandlerInsideTheWaitIsRefusedReentry) {
    // The value 1 marks that the inner call has not been made. Later timer calls find another
    // value and skip it, which keeps the reentry log line at exactly one.
    int32_t nInner = 1;
    TimerHandler timer([&](platform::PumpKind) {
        if (nInner == 1) nInner = Request(0x07, 5);
    });
    // The outer wait runs on to its own 1 s limit; the refused inner call neither ends it nor
    // replaces the code it waits for.
    EXPECT_EQ(Request(0x06, 1), ErrorCode::kResponseTimeout);
    EXPECT_EQ(nInner, ErrorCode::kReentryRefused);
    EXPECT_EQ(transport.Log().LinesWith("Function reentry is not allowed: ProtocolBase::RequestCommand [").size(), 1u);
    EXPECT_EQ(peer.Read(kRequestFrame.size()), kRequestFrame) << "the refused call sent nothing";
    EXPECT_EQ(peer.ReadAvailable(50), "");
}

}  // namespace
