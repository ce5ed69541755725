// Protects how the host reads the library's log into stream events: lost, reconnecting, back after how long, unreachable, drops, capture losses, and when a stream counts as mostly unreachable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StreamStatus.h"

namespace {

std::string Line(const std::string& strMessage) { return "21:51:34.564 DEBUG | " + strMessage + " [Connection.cpp:55]"; }

TEST(CliStreamStatus, LogLinesBecomeEventsInOrder) {
    struct Step {
        uint64_t nAtMs;
        std::string strMessage;
        std::vector<std::string> vecEvents;
    };
    const std::vector<Step> steps = {
        {0, "OpenConnect 127.0.0.1 1 0 10", {}},  // the start's own connect
        {0, "OpenConnect use port# 5000 sock:6", {}},
        {100, "SendAudioChunk 22050 1 sock:6", {}},
        {200, "SendAudioChunk drop one audio chunk 1 5", {}},
        {300, "ErrorCode=-6528002 -> The connection has been gracefully closed.", {"connection lost: The connection has been gracefully closed."}},
        {310, "ErrorCode=-32 -> Broken pipe", {}},  // already lost
        {320, "OpenConnect setsockopt(TCP_NODELAY) failed 22", {}},
        {330, "OpenConnect 127.0.0.1 1 0 10", {"reconnecting…"}},
        {10330, "ErrorCode=-6528001 -> No TCP connection could be built to IP:127.0.0.1 Port:5000 ",
         {"projector unreachable (No TCP connection could be built to IP:127.0.0.1 Port:5000 ); trying again"}},
        {10340, "OpenConnect 127.0.0.1 1 0 10", {}},  // still the same outage
        {10800, "OpenConnect use port# 5000 sock:7", {"reconnected after 10.5 s"}},
        {11000, "OpenConnect 127.0.0.1 1 0 10", {"reconnecting…"}},  // a reconnect after a failed send
        {11200, "OpenConnect use port# 5000 sock:8", {"reconnected after 0.2 s"}},
    };
    StreamStatus status(0);
    for (const Step& step : steps) {
        EXPECT_EQ(status.Feed(Line(step.strMessage), step.nAtMs), step.vecEvents) << step.strMessage;
    }
    EXPECT_TRUE(status.Connected());
    EXPECT_EQ(status.Chunks(), 1u);
    EXPECT_EQ(status.Drops(), 1u);
    EXPECT_EQ(status.Reconnects(), 2u);
    EXPECT_EQ(status.DownMs(12000), 10700u);
    EXPECT_EQ(status.TakeDropEvent(), "dropped 1 buffer (flow control: the projector acknowledges too slowly)");
    EXPECT_EQ(status.TakeDropEvent(), "");
}

TEST(CliStreamStatus, MostlyUnreachableAtTheEndOrForMoreThanHalfTheTime) {
    struct Case {
        uint64_t nLostAtMs;   // 0: never lost
        uint64_t nBackAtMs;   // 0: not back
        uint64_t nEndMs;
        bool bExpected;
    };
    const Case cases[] = {
        {0, 0, 10000, false},
        {1000, 2000, 10000, false},
        {1000, 7000, 10000, true},   // 6 of 10 s without a connection
        {9000, 0, 10000, true},      // unreachable at the end
        {1000, 5000, 10000, false},  // 4 of 10 s
    };
    for (const Case& c : cases) {
        StreamStatus status(0);
        status.Feed(Line("OpenConnect 127.0.0.1 1 0 10"), 0);
        if (c.nLostAtMs != 0) status.Feed(Line("ErrorCode=-104 -> Connection reset by peer"), c.nLostAtMs);
        if (c.nBackAtMs != 0) status.Feed(Line("OpenConnect use port# 5000 sock:7"), c.nBackAtMs);
        EXPECT_EQ(status.MostlyUnreachable(c.nEndMs), c.bExpected) << c.nLostAtMs << ".." << c.nBackAtMs;
    }
    EXPECT_EQ(StreamStatus::Message("12:00:00.000 ERROR  | ErrorCode=-1 -> x [a.cpp:1]"), "ErrorCode=-1 -> x");
}

}  // namespace

TEST(CliStreamStatus, CaptureLossesAddUpAndAreToldOncePerReport) {
    StreamStatus status(0);
    const std::string strLoss = "Capture overrun: 400 ms of sound lost, the reader fell behind";
    EXPECT_TRUE(StreamStatus::IsCaptureLoss("21:51:34.564 NOTICE | " + strLoss + " [CaptureLossLog.cpp:10]"));
    EXPECT_FALSE(StreamStatus::IsCaptureLoss(Line("SendAudioChunk 22050 1 sock:6")));
    EXPECT_EQ(status.TakeCaptureLossEvent(), "");
    EXPECT_EQ(status.Feed(Line(strLoss), 100), std::vector<std::string>{});
    EXPECT_EQ(status.TakeCaptureLossEvent(), "capture lost 0.4 s: the reader fell behind");
    EXPECT_EQ(status.TakeCaptureLossEvent(), "");
    status.Feed(Line("Capture overrun: 20 ms of sound lost, the reader fell behind"), 200);
    status.Feed(Line("Capture overrun: 6 ms of sound lost, the reader fell behind"), 300);
    EXPECT_EQ(status.TakeCaptureLossEvent(), "capture lost 0.03 s: the reader fell behind");
    EXPECT_EQ(status.CaptureLostMs(), 426u);
    EXPECT_EQ(status.Chunks(), 0u);
}
