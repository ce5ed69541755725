// Protects the socket layer: connect outcomes, waits, no signal from a closed peer, no-wait sends and receives, time
// limits.
#include <gtest/gtest.h>

#include <string>

#include "platform/Clock.h"
#include "platform/Sockets.h"
#include "support/LoopbackPeer.h"
#include "support/RefusingPort.h"
#include "support/SystemErrors.h"

namespace {

using platform::ConnectState;

// A non-blocking socket with a connection attempt under way.
struct Attempt {
    // The attempt owns this socket and closes it in the destructor, so it should not be copied.
    platform::Socket sock = platform::CreateTcpSocket();
    ConnectState state = ConnectState::kPending;
    Attempt(const char* szAddress, uint16_t nPort) {
        // Must come before StartConnect: on a blocking socket the connect itself would wait, and
        // WaitDone would have no pending state to follow.
        platform::SetNonBlocking(sock, true);
        // The result is not looked at here, because even an address that cannot be parsed is
        // expected to show up as kFailed through WaitDone.
        platform::StartConnect(sock, szAddress, nPort);
    }
    ~Attempt() { platform::CloseSocket(sock); }
    // Waits in slices of 30 ms until the state leaves kPending. When the limit passes first it
    // returns kPending, which none of the tests expects, so a hang shows up as a failed
    // comparison.
    ConnectState WaitDone(int nLimitMs = 3000) {
        const uint32_t nStart = platform::GetTickCount();
        while (state == ConnectState::kPending && platform::MsSince(nStart) < static_cast<uint32_t>(nLimitMs))
            platform::WaitForConnects(&sock, &state, 1, 30);
        return state;
    }
};

TEST(Sockets, ConnectOutcomes) {
    LoopbackPeer listener;
    RefusingPort refusing;
    struct Case {
        const char* szName;
        const char* szAddress;
        uint16_t nPort;
        ConnectState expected;
    };
    // The three bad addresses use the listening port, so only the address can make them fail. The
    // listener never accepts; the backlog alone is enough for the connected case.
    const Case cases[] = {
        {"listening", "127.0.0.1", listener.Port(), ConnectState::kConnected},
        {"refused", "127.0.0.1", refusing.Port(), ConnectState::kFailed},
        {"null address", nullptr, listener.Port(), ConnectState::kFailed},
        {"malformed address", "127.0.0.one", listener.Port(), ConnectState::kFailed},
        {"empty address", "", listener.Port(), ConnectState::kFailed},
    };
    for (const Case& c : cases) {
        Attempt attempt(c.szAddress, c.nPort);
        ASSERT_NE(attempt.sock, platform::kInvalidSocket);
        EXPECT_EQ(attempt.WaitDone(), c.expected) << c.szName;
    }
}

TEST(Sockets, WaitWithNothingPendingSleepsInsteadOfSpinning) {
    RefusingPort refusing;
    Attempt attempt("127.0.0.1", refusing.Port());
    ASSERT_EQ(attempt.WaitDone(), ConnectState::kFailed);
    int nCalls = 0;
    const uint32_t nStart = platform::GetTickCount();
    while (platform::MsSince(nStart) < 300) {
        // The state is already kFailed, so there is no socket to wait for. The call must still use
        // up its 30 ms, or a caller that polls in a loop would take a whole processor core.
        EXPECT_EQ(platform::WaitForConnects(&attempt.sock, &attempt.state, 1, 30), 0);
        ++nCalls;
    }
    EXPECT_EQ(attempt.state, ConnectState::kFailed);
    // 300 ms in slices of 30 ms make ten calls; two more are allowed for waits that end slightly
    // early.
    EXPECT_LE(nCalls, 12);  // about one call per 30 ms, not thousands
}

TEST(Sockets, ConnectedSocketSendsAndReceives) {
    LoopbackPeer peer;
    Attempt attempt("127.0.0.1", peer.Port());
    ASSERT_EQ(attempt.WaitDone(), ConnectState::kConnected);
    ASSERT_TRUE(peer.Accept());
    // Back in blocking mode, so that an immediate return from the calls below is due to the
    // no-wait functions and not to the socket's own mode.
    ASSERT_EQ(platform::SetNonBlocking(attempt.sock, false), 0);

    EXPECT_EQ(platform::WaitWritable(attempt.sock, 30), 1);
    EXPECT_EQ(platform::SendNoWait(attempt.sock, "abc", 3, 0), 3);
    EXPECT_EQ(peer.Read(3), "abc");

    // A result of 0 means that the time passed with nothing to read, as against 1 for ready and -1
    // for an error.
    EXPECT_EQ(platform::WaitReadable(attempt.sock, 30), 0);
    char buffer[8] = {};
    EXPECT_EQ(platform::RecvNoWait(attempt.sock, buffer, 8, 0), -1) << "nothing there yet";
    EXPECT_TRUE(platform::IsWouldBlock(platform::GetLastSocketError()));
    ASSERT_TRUE(peer.Write("xyz"));
    EXPECT_EQ(platform::WaitReadable(attempt.sock, 2000), 1);
    // Peeking at two bytes must leave all three in the socket, which the full read on the next
    // line proves.
    EXPECT_EQ(platform::RecvNoWait(attempt.sock, buffer, 2, platform::kMsgPeek), 2);
    EXPECT_EQ(platform::RecvNoWait(attempt.sock, buffer, 8, 0), 3);
    EXPECT_EQ(std::string(buffer, 3), "xyz");

    peer.Close();
    // An orderly close also makes a socket readable; the receive that follows then returns 0
    // instead of data.
    EXPECT_EQ(platform::WaitReadable(attempt.sock, 2000), 1);
    platform::SetTimedOutError();  // a stale error must not survive an orderly close
    EXPECT_EQ(platform::RecvNoWait(attempt.sock, buffer, 8, 0), 0);
    EXPECT_EQ(platform::GetLastSocketError(), 0);
}

TEST(Sockets, SendToClosedPeerFailsWithoutSignal) {
    // Under the default action SIGPIPE would end the whole test process, so reaching the checks at
    // the end is itself part of the proof.
    RestoreDefaultPipeSignal();
    LoopbackPeer peer;
    Attempt attempt("127.0.0.1", peer.Port());
    ASSERT_EQ(attempt.WaitDone(), ConnectState::kConnected);
    ASSERT_TRUE(peer.Accept());
    platform::SetNonBlocking(attempt.sock, false);
    peer.Close();
    const std::string strChunk(65536, 'x');
    int32_t nResult = 0;
    int nError = 0;
    for (int i = 0; i < 20; ++i) {  // the first sends may still be taken; later ones meet the reset
        nResult = platform::SendNoWait(attempt.sock, strChunk.data(), static_cast<int32_t>(strChunk.size()), 0);
        // The error is fetched right after the send, before the sleep or another call can replace
        // it.
        if (nResult < 0) nError = platform::GetLastSocketError();
        // A full send buffer is no sign of a lost peer, so it is reset to 0 and the loop goes on.
        // Only a real failure on the last round leaves -1.
        if (nResult < 0 && platform::IsWouldBlock(nError)) nResult = 0;
        platform::Sleep(2);
    }
    EXPECT_EQ(nResult, -1);
    EXPECT_TRUE(IsPeerGoneError(nError)) << nError;
}

TEST(Sockets, TimeLimitsReadBackAsSet) {
    LoopbackPeer peer;
    Attempt attempt("127.0.0.1", peer.Port());
    EXPECT_EQ(platform::GetSendTimeout(attempt.sock), 0) << "none until set";
    ASSERT_EQ(platform::SetSendTimeout(attempt.sock, 1500), 0);
    ASSERT_EQ(platform::SetRecvTimeout(attempt.sock, 2000), 0);
    // 1500 ms is not a whole number of seconds, so a conversion that dropped the fraction would
    // read back 1000. The differing receive limit would reveal the two options being mixed up.
    EXPECT_EQ(platform::GetSendTimeout(attempt.sock), 1500);
    EXPECT_EQ(platform::GetRecvTimeout(attempt.sock), 2000);
    EXPECT_EQ(platform::GetRecvTimeout(platform::kInvalidSocket), -1);
}

TEST(Sockets, AddressTexts) {
    const struct {
        const char* szText;
        bool bAddress;
    } cases[] = {{"127.0.0.1", true},  {"10.0.0.5", true},   {"", false},           {nullptr, false},
                 {"not-an-ip", false}, {"999.1.1.1", false}, {"127.0.0.one", false}};
    for (const auto& c : cases)
        EXPECT_EQ(platform::IsIPv4AddressText(c.szText), c.bAddress) << (c.szText ? c.szText : "null");
}

TEST(Sockets, BadArgumentsAreRefused) {
    LoopbackPeer peer;
    Attempt attempt("127.0.0.1", peer.Port());
    char buffer[4];
    struct Case {
        const char* szName;
        int32_t nResult;
    };
    // All five calls run while this array is being built, on a valid socket; the loop only
    // compares the stored results.
    const Case cases[] = {
        {"negative send length", platform::SendNoWait(attempt.sock, buffer, -1, 0)},
        {"null send data", platform::SendNoWait(attempt.sock, nullptr, 4, 0)},
        {"unknown send flag", platform::SendNoWait(attempt.sock, buffer, 4, 0x100)},
        {"zero receive length", platform::RecvNoWait(attempt.sock, buffer, 0, 0)},
        {"null receive buffer", platform::RecvNoWait(attempt.sock, nullptr, 4, 0)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.nResult, -1) << c.szName;
    // An invalid socket must give -1, since 0 would look like an ordinary timeout and a caller
    // might go on waiting.
    EXPECT_EQ(platform::WaitReadable(platform::kInvalidSocket, 10), -1);
    EXPECT_EQ(platform::WaitWritable(platform::kInvalidSocket, 10), -1);
    EXPECT_EQ(platform::SendNoWait(platform::kInvalidSocket, buffer, 4, 0), -1);
    // Reads the error left by the send just above, so no other socket call may come between them.
    EXPECT_EQ(platform::GetLastSocketError(), kErrorNotASocket);
}

}  // namespace
