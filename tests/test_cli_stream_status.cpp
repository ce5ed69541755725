// Protects how the host reads the library's log into stream events: lost, reconnecting, back after how long,
// unreachable, sound lost to drops and capture, the buffer advice, and when a stream counts as mostly unreachable;
// and how it follows that log as the library appends to it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "FollowedLogSpace.h"
#include "LogFollower.h"
#include "StreamStatus.h"
#include "WorkDir.h"

namespace {

std::string Line(const std::string& strMessage) {
    return "21:51:34.564 DEBUG | " + strMessage + " [Connection.cpp:55]";
}

std::vector<std::string> Texts(const std::vector<StreamEvent>& vecEvents) {
    std::vector<std::string> vecTexts;
    for (const StreamEvent& event : vecEvents) vecTexts.push_back(event.strText);
    return vecTexts;
}

// 44100 Hz, 2 channels, 16 bits: 176400 bytes per second.
StreamStatus MakeStatus(double dBufferMs = 125.0) { return StreamStatus(0, dBufferMs, 4, 176400); }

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
        {300,
         "ErrorCode=-6528002 -> The connection has been gracefully closed.",
         {"connection lost: The connection has been gracefully closed."}},
        {310, "ErrorCode=-32 -> Broken pipe", {}},  // already lost
        {320, "OpenConnect setsockopt(TCP_NODELAY) failed 22", {}},
        {330, "OpenConnect 127.0.0.1 1 0 10", {"reconnecting…"}},
        {10330,
         "ErrorCode=-6528001 -> No TCP connection could be built to IP:127.0.0.1 Port:5000 ",
         {"projector unreachable (No TCP connection could be built to IP:127.0.0.1 Port:5000 ); trying again"}},
        {10340, "OpenConnect 127.0.0.1 1 0 10", {}},  // still the same outage
        {10800, "OpenConnect use port# 5000 sock:7", {"reconnected after 10.5 s"}},
        {11000, "OpenConnect 127.0.0.1 1 0 10", {"reconnecting…"}},  // a reconnect after a failed send
        {11200, "OpenConnect use port# 5000 sock:8", {"reconnected after 0.2 s"}},
    };
    StreamStatus status = MakeStatus();
    for (const Step& step : steps) {
        EXPECT_EQ(Texts(status.Feed(Line(step.strMessage), step.nAtMs)), step.vecEvents) << step.strMessage;
    }
    EXPECT_TRUE(status.Connected());
    EXPECT_EQ(status.Chunks(), 1u);
    EXPECT_EQ(status.Drops(), 1u);
    EXPECT_EQ(status.Reconnects(), 2u);
    EXPECT_EQ(status.DownMs(12000), 10700u);
    EXPECT_EQ(Texts(status.TakeLossEvents(12000)),
              std::vector<std::string>{
                  "dropped 1 buffer, 0.1 s of sound lost (flow control: the projector acknowledges too slowly)"});
    EXPECT_TRUE(status.TakeLossEvents(12100).empty());
}

TEST(CliStreamStatus, SoundLostToCaptureAndDropsIsCountedInSecondsAndAdvised) {
    StreamStatus status = MakeStatus(20.0);
    status.Feed(Line("OpenConnect 127.0.0.1 1 0 10"), 0);
    status.Feed(Line("Capture overrun: 400 ms of sound lost, the reader fell behind"), 500);
    status.Feed(Line("Capture overrun: 250 ms of sound lost, the reader fell behind"), 600);
    status.Feed(Line("Capture buffers returned 2"), 700);  // not a loss
    // 30 of the last 10 s's 500 buffers dropped: 6 %.
    for (int i = 0; i < 30; ++i) status.Feed(Line("SendAudioChunk drop one audio chunk 1 5"), 1000 + 300 * i);
    EXPECT_EQ(status.CaptureLostMs(), 650u);
    EXPECT_EQ(status.DroppedMs(), 600u);
    const std::vector<std::string> vecBefore = Texts(status.TakeLossEvents(9999));  // not 10 s yet: no advice
    EXPECT_EQ(vecBefore,
              (std::vector<std::string>{
                  "dropped 30 buffers, 0.6 s of sound lost (flow control: the projector acknowledges too slowly)",
                  "capture lost 0.7 s: the reader fell behind"}));
    const std::vector<std::string> vecAdvised = Texts(status.TakeLossEvents(10500));
    ASSERT_EQ(vecAdvised.size(), 1u);
    EXPECT_NE(vecAdvised[0].find("the round trip to the projector is longer than three buffers (60 ms); try --buffer"),
              std::string::npos)
        << vecAdvised[0];
    EXPECT_TRUE(status.TakeLossEvents(11000).empty()) << "the advice comes once a minute at most";
    // 2 % dropped: no advice.
    StreamStatus few = MakeStatus(20.0);
    for (int i = 0; i < 10; ++i) few.Feed(Line("SendAudioChunk drop one audio chunk 1 5"), 1000 + 800 * i);
    EXPECT_EQ(few.TakeLossEvents(10500).size(), 1u);  // only the drops themselves
}

// The chunk line comes before its send: a send that fails is no chunk sent,
// however the lines of other threads fall between.
TEST(CliStreamStatus, AChunkWhoseSendFailsIsNotCounted) {
    const std::string strSendFailed = "21:51:35.001 ERROR | ErrorCode=-32 -> Broken pipe [AudioLink.cpp:111]";
    StreamStatus status = MakeStatus();
    status.Feed(Line("SendAudioChunk 22050 1 sock:6"), 0);
    status.Feed(Line("SendAudioChunk 22050 2 sock:6"), 100);
    EXPECT_EQ(status.Chunks(), 2u);
    status.Feed(Line("DispatcherThread end sock:6"), 150);
    status.Feed(strSendFailed, 160);
    EXPECT_EQ(status.Chunks(), 1u);
    status.Feed(Line("SendAudioChunk 22050 3 sock:7"), 200);
    status.FeedAfterStop(Line("SendAudioChunk 22050 4 sock:7"));
    status.FeedAfterStop(Line("CloseConnect 0 sock:7"));
    status.FeedAfterStop(strSendFailed);
    EXPECT_EQ(status.Chunks(), 2u);
    status.FeedAfterStop(Line("SendAudioChunk 22050 5 sock:-1"));  // after the stop's close: nothing to send on
    EXPECT_EQ(status.Chunks(), 2u);
}

TEST(CliStreamStatus, SuggestedBufferLetsThreeBuffersSpanTheRoundTrip) {
    struct Case {
        double dBufferMs, dShare;
        long long nExpected;
    };
    // Round trip about 3 x buffer / (1 - share); two thirds of it per buffer,
    // up to whole 10 ms, in whole frames of 4 bytes at 176400 bytes per second.
    const Case cases[] = {
        {20.0, 0.26, 10584},     // round trip 81 ms: 60 ms buffers
        {20.0, 0.06, 8820},      // 64 ms: 50 ms
        {100.0, 0.22, 45864},    // 385 ms: 260 ms
        {1000.0, 0.9, 3528000},  // 30 s: 20 s
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StreamStatus::SuggestedBufferBytes(c.dBufferMs, c.dShare, 4, 176400), c.nExpected)
            << c.dBufferMs << " ms, " << c.dShare;
    }
}

TEST(CliStreamStatus, MostlyUnreachableAtTheEndOrForMoreThanHalfTheTime) {
    struct Case {
        uint64_t nLostAtMs;  // 0: never lost
        uint64_t nBackAtMs;  // 0: not back
        uint64_t nEndMs;
        bool bExpected;
    };
    const Case cases[] = {
        {0, 0, 10000, false},       {1000, 2000, 10000, false},
        {1000, 7000, 10000, true},   // 6 of 10 s without a connection
        {9000, 0, 10000, true},      // unreachable at the end
        {1000, 5000, 10000, false},  // 4 of 10 s
    };
    for (const Case& c : cases) {
        StreamStatus status = MakeStatus();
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
    EXPECT_TRUE(status.Feed(Line(strLoss), 100).empty());
    EXPECT_EQ(status.TakeCaptureLossEvent(), "capture lost 0.4 s: the reader fell behind");
    EXPECT_EQ(status.TakeCaptureLossEvent(), "");
    status.Feed(Line("Capture overrun: 20 ms of sound lost, the reader fell behind"), 200);
    status.Feed(Line("Capture overrun: 6 ms of sound lost, the reader fell behind"), 300);
    EXPECT_EQ(status.TakeCaptureLossEvent(), "capture lost 0.03 s: the reader fell behind");
    EXPECT_EQ(status.CaptureLostMs(), 426u);
    EXPECT_EQ(status.Chunks(), 0u);
}

// Lines come whole, however the writes split them, and what was read is given
// back to the file system (in the folder the host uses), while the file's size,
// the lines and the copy stay as they were.
TEST(CliLogFollower, ReadsWholeLinesAndGivesBackWhatItRead) {
    WorkDir work("velmorin-follower-test", MemoryTempDir());
    ASSERT_FALSE(work.Path().empty());
    const std::string strPath = work.File("Velmorin.log");
    std::FILE* pWriter = std::fopen(strPath.c_str(), "a+");  // as the library opens it
    ASSERT_NE(pWriter, nullptr);
    LogFollower follower(strPath);
    ASSERT_TRUE(follower.KeepCopy(work.File("copy.log"), false));
    EXPECT_TRUE(follower.NewLines().empty());
    std::fputs("one\ntw", pWriter);
    std::fflush(pWriter);
    EXPECT_EQ(follower.NewLines(), std::vector<std::string>{"one"});
    std::fputs("o\n", pWriter);
    std::fflush(pWriter);
    EXPECT_EQ(follower.NewLines(), std::vector<std::string>{"two"});

    const std::string strLine(99, 'x');
    constexpr int kLines = 40000;  // 4 MB, read in several calls
    size_t nRead = 0;
    for (int i = 0; i < kLines; ++i) {
        std::fprintf(pWriter, "%s\n", strLine.c_str());
        std::fflush(pWriter);
        if (i % 5000 == 4999) nRead += follower.NewLines().size();
    }
    nRead += follower.NewLines().size();
    EXPECT_EQ(nRead, static_cast<size_t>(kLines));
    std::fputs("last\n", pWriter);
    std::fflush(pWriter);
    EXPECT_EQ(follower.NewLines(), std::vector<std::string>{"last"});
    std::fclose(pWriter);

    const uint64_t nTotal = 8 + 100ull * kLines + 5;
    struct stat log {};
    ASSERT_EQ(stat(strPath.c_str(), &log), 0);
    EXPECT_EQ(static_cast<uint64_t>(log.st_size), nTotal);
    EXPECT_LT(static_cast<uint64_t>(log.st_blocks) * 512, 2ull * 1024 * 1024) << "the read part was not given back";
    struct stat copy {};
    ASSERT_EQ(stat(work.File("copy.log").c_str(), &copy), 0);
    EXPECT_EQ(static_cast<uint64_t>(copy.st_size), nTotal);
}
