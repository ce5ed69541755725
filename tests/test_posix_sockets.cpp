// Protects what only POSIX sockets have to get right: waits on descriptors above select's limit.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "platform/Sockets.h"
#include "support/LoopbackPeer.h"

namespace {

using platform::ConnectState;

// Moves a socket to descriptor 1500, connects it to a loopback peer and waits on it, first for the
// connect and then for data. That number lies above the 1024 that select's descriptor sets
// commonly hold. The soft descriptor limit is raised first where needed and put back at the end;
// if the hard limit forbids it, the test is skipped.
TEST(Sockets, WaitsWorkForDescriptorsAboveSelectLimit) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const int nHigh = 1500;
    if (limit.rlim_cur <= static_cast<rlim_t>(nHigh)) {
        rlimit raised = limit;
        // The highest usable descriptor is one below the limit, so the limit must be greater than
        // 1500.
        raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, nHigh + 16);
        if (raised.rlim_cur <= static_cast<rlim_t>(nHigh) || setrlimit(RLIMIT_NOFILE, &raised) != 0)
            GTEST_SKIP() << "descriptor limit too low";
    }
    LoopbackPeer peer;
    platform::Socket low = platform::CreateTcpSocket();
    ASSERT_GE(dup2(low, nHigh), 0);
    // dup2 made a second descriptor for the same socket; closing the first leaves 1500 as the only
    // one.
    platform::CloseSocket(low);
    platform::SetNonBlocking(nHigh, true);
    platform::StartConnect(nHigh, "127.0.0.1", peer.Port());
    ConnectState state = ConnectState::kPending;
    for (int i = 0; i < 100 && state == ConnectState::kPending; ++i) platform::WaitForConnects(&nHigh, &state, 1, 30);
    EXPECT_EQ(state, ConnectState::kConnected);
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(peer.Write("z"));
    EXPECT_EQ(platform::WaitReadable(nHigh, 2000), 1);
    platform::CloseSocket(nHigh);
    setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace
