// Protects how the host turns the library's status, read at each tick, into stream events: lost (in its own words),
// reconnecting, refused, back after how long; sound lost to drops and capture, the buffer advice, silence; totals
// across a new start; and when a stream counts as mostly unreachable.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "StreamStatus.h"

namespace {

std::vector<std::string> Texts(const std::vector<StreamEvent>& vecEvents) {
    std::vector<std::string> vecTexts;
    for (const StreamEvent& event : vecEvents) vecTexts.push_back(event.strText);
    return vecTexts;
}

// 44100 Hz, 2 channels, 16 bits: 176400 bytes per second.
StreamStatus MakeStatus(double dBufferMs = 125.0) { return StreamStatus(0, "127.0.0.1:47311", dBufferMs, 4, 176400); }

VelmorinStatus Streaming(uint32_t nConnections = 1) {
    VelmorinStatus status{};
    status.size = sizeof status;
    status.state = VELMORIN_STATE_STREAMING;
    status.connections = nConnections;
    status.peak_level = 1000;
    return status;
}

TEST(CliStreamStatus, StatusReadsBecomeEventsInOrder) {
    struct Step {
        uint64_t nAtMs;
        VelmorinStatus status;
        std::vector<std::string> vecEvents;
    };
    VelmorinStatus lost = Streaming();
    lost.state = VELMORIN_STATE_RECONNECTING;
    lost.outages = 1;
    lost.lost_code = -6528002;
    lost.state_ms = 200;
    lost.disconnected_ms = 200;
    VelmorinStatus refused = lost;
    refused.connect_failures = 3;
    refused.state_ms = 1200;
    refused.disconnected_ms = 1200;
    VelmorinStatus refusedMore = refused;
    refusedMore.connect_failures = 9;
    VelmorinStatus back = Streaming(2);
    back.outages = 1;
    back.lost_code = -6528002;
    back.disconnected_ms = 10500;
    // Lost and back between two reads: both told.
    VelmorinStatus brief = Streaming(3);
    brief.outages = 2;
    brief.lost_code = -104;
    brief.disconnected_ms = 10700;
    VelmorinStatus reset = brief;
    reset.state = VELMORIN_STATE_RECONNECTING;
    reset.outages = 3;
    reset.lost_code = -110;
    std::strcpy(reset.error_text, "Connection timed out");
    const std::vector<Step> steps = {
        {1000, Streaming(), {}},
        {2000, lost, {"the projector closed the connection", "reconnecting…"}},
        {3000, refused, {"the projector at 127.0.0.1:47311 refuses connections; trying again"}},
        {4000, refusedMore, {}},  // told once an outage
        {12500, back, {"reconnected after 10.5 s"}},
        {13500, brief, {"the projector closed the connection", "reconnecting…", "reconnected after 0.2 s"}},
        {14500, reset, {"the connection to the projector broke (Connection timed out)", "reconnecting…"}},
    };
    StreamStatus status = MakeStatus();
    for (const Step& step : steps) {
        EXPECT_EQ(Texts(status.Update(step.status, step.nAtMs)), step.vecEvents) << step.nAtMs;
    }
    EXPECT_FALSE(status.Connected());
    EXPECT_EQ(status.Reconnects(), 2u);
    EXPECT_EQ(status.DownMs(), 10700u);
}

TEST(CliStreamStatus, SoundLostToCaptureAndDropsIsCountedInSecondsAndAdvised) {
    StreamStatus status = MakeStatus(20.0);
    VelmorinStatus read = Streaming();
    read.capture_lost_ms = 650;
    // 30 of the last 10 s's 500 buffers dropped: 6 %.
    for (int i = 1; i <= 30; ++i) {
        read.chunks_dropped = static_cast<uint64_t>(i);
        status.Update(read, 1000 + 300 * static_cast<uint64_t>(i));
    }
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
    read.capture_lost_ms = 676;
    status.Update(read, 11100);
    EXPECT_EQ(Texts(status.TakeLossEvents(11200)),
              std::vector<std::string>{"capture lost 0.03 s: the reader fell behind"});

    // 2 % dropped: no advice.
    StreamStatus few = MakeStatus(20.0);
    VelmorinStatus fewRead = Streaming();
    for (int i = 1; i <= 10; ++i) {
        fewRead.chunks_dropped = static_cast<uint64_t>(i);
        few.Update(fewRead, 1000 + 800 * static_cast<uint64_t>(i));
    }
    EXPECT_EQ(few.TakeLossEvents(10500).size(), 1u);  // only the drops themselves
}

// The capture device away and back: told once each (both for an outage between
// two reads), its time not told again as the reader's loss, and a stop while
// it is away is no "back".
TEST(CliStreamStatus, CaptureDeviceAwayAndBackIsToldApartFromTheReadersLoss) {
    StreamStatus status = MakeStatus();
    VelmorinStatus gone = Streaming();
    gone.capture_state = VELMORIN_CAPTURE_GONE;
    gone.capture_outages = 1;
    gone.capture_gone_ms = 300;
    gone.capture_lost_ms = 340;  // 40 ms the reader's
    VelmorinStatus goneLonger = gone;
    goneLonger.capture_gone_ms = 2900;
    goneLonger.capture_lost_ms = 2940;
    VelmorinStatus back = goneLonger;
    back.capture_state = VELMORIN_CAPTURE_ON;
    back.capture_gone_ms = 3200;
    back.capture_lost_ms = 3240;
    VelmorinStatus brief = back;
    brief.capture_outages = 2;
    brief.capture_gone_ms = 3800;
    brief.capture_lost_ms = 3840;
    VelmorinStatus goneAgain = brief;
    goneAgain.capture_state = VELMORIN_CAPTURE_GONE;
    goneAgain.capture_outages = 3;
    VelmorinStatus stopped = goneAgain;
    stopped.state = VELMORIN_STATE_STOPPED;
    stopped.capture_state = VELMORIN_CAPTURE_OFF;
    const std::vector<std::pair<VelmorinStatus, std::vector<std::string>>> steps = {
        {Streaming(), {}},
        {gone, {"the capture device went away; waiting for it to come back"}},
        {goneLonger, {}},
        {back, {"the capture device is back after 3.2 s"}},
        {brief,
         {"the capture device went away; waiting for it to come back", "the capture device is back after 0.6 s"}},
        {goneAgain, {"the capture device went away; waiting for it to come back"}},
        {stopped, {}},
    };
    uint64_t nAtMs = 0;
    for (const auto& [read, vecEvents] : steps) {
        nAtMs += 1000;
        EXPECT_EQ(Texts(status.Update(read, nAtMs)), vecEvents) << nAtMs;
    }
    EXPECT_EQ(Texts(status.TakeLossEvents(nAtMs)),
              std::vector<std::string>{"capture lost 0.04 s: the reader fell behind"});
    EXPECT_EQ(status.CaptureLostMs(), 3840u);
    EXPECT_EQ(status.CaptureOutages(), 3u);
    EXPECT_EQ(CaptureAwayText(status.CaptureOutages(), status.CaptureGoneMs()),
              " (3.8 s of it while the capture device was away, 3 times)");
    EXPECT_EQ(CaptureAwayText(0, 0), "");
}

// A stream that follows its projector to a new address starts the library
// again: the totals go on, the gap is time without a connection, and what was
// told is not told again.
TEST(CliStreamStatus, TotalsGoOnAcrossANewStart) {
    StreamStatus status = MakeStatus();
    VelmorinStatus first = Streaming();
    first.chunks_sent = 100;
    first.chunks_dropped = 2;
    first.capture_lost_ms = 40;
    first.state = VELMORIN_STATE_RECONNECTING;
    first.outages = 1;
    first.state_ms = 6000;
    first.disconnected_ms = 6000;
    status.Update(first, 10000);
    EXPECT_EQ(status.OutageSinceMs(), 4000u);
    EXPECT_EQ(status.TakeLossEvents(10000).size(), 2u);
    VelmorinStatus stopped = first;
    stopped.state = VELMORIN_STATE_STOPPED;
    EXPECT_TRUE(status.Update(stopped, 10100).empty()) << "the stop is no event";
    status.BeginNewStart("127.0.0.2:47311", 500);
    VelmorinStatus second = Streaming();
    second.chunks_sent = 10;
    EXPECT_TRUE(status.Update(second, 11000).empty());
    EXPECT_TRUE(status.TakeLossEvents(11000).empty());
    EXPECT_EQ(status.Chunks(), 110u);
    EXPECT_EQ(status.Drops(), 2u);
    EXPECT_EQ(status.CaptureLostMs(), 40u);
    EXPECT_EQ(status.DownMs(), 6500u);
    EXPECT_EQ(status.Reconnects(), 1u);
    EXPECT_TRUE(status.Connected());
}

TEST(CliStreamStatus, SilenceIsTheTimeSinceAReadWithSound) {
    StreamStatus status = MakeStatus();
    VelmorinStatus read = Streaming();
    read.peak_level = 0;
    status.Update(read, 3000);
    EXPECT_EQ(status.SilentMs(6000), 6000u);  // none since the start
    read.peak_level = 1;
    status.Update(read, 7000);
    EXPECT_EQ(status.SilentMs(7500), 500u);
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
        uint64_t nDownMs;
        bool bReconnecting;
        uint64_t nEndMs;
        bool bExpected;
    };
    const Case cases[] = {
        {0, false, 10000, false},    {1000, false, 10000, false},
        {6000, false, 10000, true},  // 6 of 10 s without a connection
        {1000, true, 10000, true},   // unreachable at the end
        {4000, false, 10000, false},
    };
    for (const Case& c : cases) {
        StreamStatus status = MakeStatus();
        VelmorinStatus read = Streaming();
        read.disconnected_ms = c.nDownMs;
        if (c.bReconnecting) {
            read.state = VELMORIN_STATE_RECONNECTING;
            read.outages = 1;
        }
        status.Update(read, c.nEndMs - 100);
        read.state = VELMORIN_STATE_STOPPED;  // read after the stop
        status.Update(read, c.nEndMs);
        EXPECT_EQ(status.MostlyUnreachable(c.nEndMs), c.bExpected) << c.nDownMs << (c.bReconnecting ? " lost" : "");
    }
}

}  // namespace
