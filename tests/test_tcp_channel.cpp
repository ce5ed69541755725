// Protects TcpChannel: exact reads, the peek buffer served before the socket, receive results, time limits, interrupts,
// and the close under both locks.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/Clock.h"
#include "platform/Sockets.h"
#include "support/LoopbackPeer.h"
#include "support/SystemErrors.h"
#include "transport/TcpChannel.h"

namespace {

// A channel attached to a blocking loopback connection whose far end is the peer.
class TcpChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        const platform::Socket sock = ConnectTo(peer);
        ASSERT_NE(sock, platform::kInvalidSocket);
        platform::SetRecvTimeout(sock, 300);  // a read that should not touch the socket fails fast if it does
        channel.Attach(sock);
    }
    // A blocking socket connected to the peer, which has accepted it.
    static platform::Socket ConnectTo(LoopbackPeer& target) {
        platform::Socket sock = platform::CreateTcpSocket();
        platform::SetNonBlocking(sock, true);
        platform::StartConnect(sock, "127.0.0.1", target.Port());
        platform::ConnectState state = platform::ConnectState::kPending;
        for (int i = 0; i < 100 && state == platform::ConnectState::kPending; ++i)
            platform::WaitForConnects(&sock, &state, 1, 30);
        platform::SetNonBlocking(sock, false);
        if (state != platform::ConnectState::kConnected || !target.Accept()) {
            platform::CloseSocket(sock);
            return platform::kInvalidSocket;
        }
        return sock;
    }
    void TearDown() override {
        if (channel.GetSocket() != platform::kInvalidSocket) channel.CloseSocket();
    }
    std::string Recv(int32_t nCount, int32_t nFlags, int32_t* pResult = nullptr) {
        std::string strOut(static_cast<size_t>(nCount), '\0');
        const int32_t nResult = channel.RecvExact(&strOut[0], nCount, nFlags);
        if (pResult) *pResult = nResult;
        strOut.resize(nResult > 0 ? static_cast<size_t>(nResult) : 0);
        return strOut;
    }

    LoopbackPeer peer;
    TcpChannel channel;
};

TEST_F(TcpChannelTest, PeekGathersTheRestThenReadTakesItFromTheBuffer) {
    ASSERT_TRUE(peer.Write("Vel"));
    std::thread later([&] {
        platform::Sleep(50);
        peer.Write("morin");
    });
    int32_t nResult = 0;
    EXPECT_EQ(Recv(8, TcpChannel::kPeek, &nResult), "Velmorin");
    later.join();
    EXPECT_EQ(nResult, 8);
    EXPECT_EQ(channel.PeekedBytes(), 8u);
    EXPECT_EQ(Recv(8, 0), "Velmorin");  // from the buffer: the socket holds nothing more
    EXPECT_EQ(channel.PeekedBytes(), 0u);
}

TEST_F(TcpChannelTest, ReadsConsumeTheBufferFirst) {
    ASSERT_TRUE(peer.Write("ABCDEFGHIJ"));
    platform::Sleep(50);
    EXPECT_EQ(Recv(8, TcpChannel::kPeek), "ABCDEFGH");
    EXPECT_EQ(channel.PeekedBytes(), 10u) << "the peek took in the whole block there was";
    EXPECT_EQ(Recv(1, 0), "A");
    EXPECT_EQ(channel.PeekedBytes(), 9u);
    EXPECT_EQ(Recv(8, TcpChannel::kPeek), "BCDEFGHI");
    EXPECT_EQ(Recv(6, 0), "BCDEFG");
    EXPECT_EQ(channel.PeekedBytes(), 3u);
    ASSERT_TRUE(peer.Write("KL"));
    EXPECT_EQ(Recv(4, 0), "HIJK");  // the 3 buffered, then 1 from the socket right after them
    EXPECT_EQ(channel.PeekedBytes(), 1u);
    EXPECT_EQ(Recv(1, 0), "L");
    EXPECT_EQ(channel.PeekedBytes(), 0u);
}

TEST_F(TcpChannelTest, LargeReadsSkipTheBufferAndBlocksAreFoundInIt) {
    const std::string strLarge(TcpChannel::kBlockBytes + 5000, 'q');
    ASSERT_TRUE(peer.Write("xyz" + strLarge + "tail"));
    EXPECT_EQ(Recv(3, 0), "xyz");
    EXPECT_EQ(Recv(static_cast<int32_t>(strLarge.size()), 0), strLarge);
    EXPECT_EQ(Recv(4, 0), "tail");
    ASSERT_TRUE(peer.Write("VelmorinX"));
    platform::Sleep(50);
    char window[8];
    EXPECT_EQ(channel.PeekAvailable(window, 8), 8);
    size_t nBytes = 0;
    const char* pData = channel.BufferedData(nBytes);
    EXPECT_EQ(std::string(pData, nBytes), "VelmorinX");
    channel.Discard(8);
    EXPECT_EQ(Recv(1, 0), "X");
}

TEST_F(TcpChannelTest, ReceiveResults) {
    int32_t nResult = 7;
    Recv(4, 0, &nResult);
    EXPECT_EQ(nResult, -1) << "the receive time limit expired";
    EXPECT_EQ(platform::GetLastSocketError(), kErrorTimedOut);

    EXPECT_EQ(channel.RecvExact(nullptr, 0, 0), 0) << "nothing asked, nothing read";
    char byte;
    EXPECT_EQ(channel.RecvExact(&byte, -3, 0), -1);

    ASSERT_TRUE(peer.Write("xy"));
    peer.Close();
    char buffer[4] = {};
    EXPECT_EQ(channel.RecvExact(buffer, 4, 0), 0) << "the peer closed in order after two of the four bytes";
    EXPECT_EQ(std::string(buffer, 2), "xy") << "what came stays in the destination";
}

TEST_F(TcpChannelTest, AttachDropsWhatAnEarlierConnectionLeftPeeked) {
    ASSERT_TRUE(peer.Write("left"));
    EXPECT_EQ(Recv(4, TcpChannel::kPeek), "left");
    EXPECT_EQ(channel.CloseSocket(), 0);
    EXPECT_EQ(channel.GetSocket(), platform::kInvalidSocket);
    EXPECT_EQ(channel.PeekedBytes(), 4u) << "the close leaves the buffer";
    channel.Attach(platform::kInvalidSocket);
    EXPECT_EQ(channel.PeekedBytes(), 0u);
}

TEST_F(TcpChannelTest, SendWritesAndFailsWithoutSocket) {
    EXPECT_EQ(channel.Send("hello", 5, 0), 5);
    EXPECT_EQ(peer.Read(5), "hello");
    TcpChannel unattached;
    EXPECT_EQ(unattached.GetSocket(), platform::kInvalidSocket);
    EXPECT_EQ(unattached.Send("x", 1, 0), -1);
    char byte;
    EXPECT_EQ(unattached.RecvExact(&byte, 1, 0), -1);
}

TEST_F(TcpChannelTest, CloseWaitsForASendInProgress) {
    platform::SetSendTimeout(channel.GetSocket(), 2000);
    channel.Attach(channel.GetSocket());              // the channel takes the limit when it attaches
    const std::string strBig(32 * 1024 * 1024, 's');  // far more than the socket buffers hold
    std::thread sender([&] { channel.Send(strBig.data(), static_cast<int32_t>(strBig.size()), 0); });
    EXPECT_EQ(peer.Read(1), "s") << "the send is under way";
    platform::Sleep(50);  // and blocked: the peer reads nothing more
    const uint32_t nStart = platform::GetTickCount();
    channel.CloseSocket();
    const uint32_t nWaited = platform::MsSince(nStart);
    sender.join();
    // The blocked send holds the channel until its 2 s send limit ends it.
    EXPECT_GE(nWaited, 1000u);
    EXPECT_EQ(channel.GetSocket(), platform::kInvalidSocket);
}

TEST_F(TcpChannelTest, SendHasOneTimeLimitForTheWholeBuffer) {
    // A slow reader takes a little now and then, so every wait ends in some
    // progress; the buffer as a whole still fails at the 1 s limit.
    platform::SetSendTimeout(channel.GetSocket(), 1000);
    channel.Attach(channel.GetSocket());
    std::atomic<bool> bDone{false};
    std::thread slowReader([&] {
        char buffer[4096];
        while (!bDone) {
            platform::RecvNoWait(peer.PeerFd(), buffer, sizeof buffer, 0);
            platform::Sleep(50);
        }
    });
    const std::string strBig(64 * 1024 * 1024, 's');
    const uint32_t nStart = platform::GetTickCount();
    EXPECT_EQ(channel.Send(strBig.data(), static_cast<int32_t>(strBig.size()), 0), -1);
    const int nError = platform::GetLastSocketError();
    const uint32_t nWaited = platform::MsSince(nStart);
    bDone = true;
    slowReader.join();
    EXPECT_EQ(nError, kErrorTimedOut);
    EXPECT_GE(nWaited, 950u);
    EXPECT_LT(nWaited, 2500u);
}

TEST_F(TcpChannelTest, InterruptEndsBlockedSendAndReceiveAtOnce) {
    platform::SetSendTimeout(channel.GetSocket(), 0);  // no limits: only the interrupt ends them
    platform::SetRecvTimeout(channel.GetSocket(), 0);
    channel.Attach(channel.GetSocket());
    const std::string strBig(32 * 1024 * 1024, 's');
    std::atomic<int32_t> nSendResult{1}, nRecvResult{1};
    std::atomic<int> nSendError{0}, nRecvError{0};
    std::thread sender([&] {
        nSendResult = channel.Send(strBig.data(), static_cast<int32_t>(strBig.size()), 0);
        nSendError = platform::GetLastSocketError();
    });
    std::thread receiver([&] {
        char buffer[4];
        nRecvResult = channel.RecvExact(buffer, 4, 0);
        nRecvError = platform::GetLastSocketError();
    });
    platform::Sleep(200);  // both blocked: the peer neither reads nor writes
    const uint32_t nStart = platform::GetTickCount();
    channel.Interrupt();
    sender.join();
    receiver.join();
    EXPECT_LT(platform::MsSince(nStart), 500u);
    EXPECT_EQ(nSendResult.load(), -1);
    EXPECT_EQ(nRecvResult.load(), -1);
    EXPECT_EQ(nSendError.load(), kErrorAborted);
    EXPECT_EQ(nRecvError.load(), kErrorAborted);
    // The interrupted socket is done with; the next one attached works.
    channel.CloseSocket();
    LoopbackPeer next;
    channel.Attach(ConnectTo(next));
    EXPECT_EQ(channel.Send("x", 1, 0), 1) << "Attach lifts the interrupt";
    EXPECT_EQ(next.Read(1), "x");
}

TEST_F(TcpChannelTest, PeekAvailableNeverWaits) {
    char window[8];
    EXPECT_EQ(channel.PeekAvailable(window, 8), 0) << "nothing there";
    ASSERT_TRUE(peer.Write("Vel"));
    platform::Sleep(50);
    EXPECT_EQ(channel.PeekAvailable(window, 8), 3);
    ASSERT_TRUE(peer.Write("morinX"));
    platform::Sleep(50);
    EXPECT_EQ(channel.PeekAvailable(window, 8), 8);
    EXPECT_EQ(std::string(window, 8), "Velmorin");
    EXPECT_EQ(channel.PeekedBytes(), 9u) << "what the socket held came in as one block";
    EXPECT_EQ(Recv(9, 0), "VelmorinX");
    peer.Close();
    platform::Sleep(50);
    platform::SetTimedOutError();  // a stale error must not survive an orderly close
    EXPECT_EQ(channel.PeekAvailable(window, 8), -1) << "the peer closed";
    EXPECT_EQ(platform::GetLastSocketError(), 0);
}

}  // namespace
