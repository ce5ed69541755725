// Protects the emulator's hostile projectors: trickled frames, slow and absent reading, stray bytes without a version,
// restarts on the same port.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "projector/CommandLine.h"
#include "projector/ProjectorEmulator.h"
#include "projector/ReadPacer.h"
#include "support/EmulatorTest.h"
#include "support/LogCapture.h"
#include "support/ProjectorWire.h"
#include "support/RawClient.h"
#include "support/SystemErrors.h"
#include "support/WaitUntil.h"

namespace {

using projector::ChunkForm;
using projector::Options;
using projector::ProjectorEmulator;
using projector::ProjectorStats;
using projector::StrayStream;
using namespace projector_test;

// How late a busy machine may let a client read what has arrived.
constexpr long long kReadLateMs = 100;

// Signed, so a pair in the wrong order comes out negative rather than huge. The cast cuts
// fractions off: 9.9 ms counts as 9, which is why the lower bounds built on it allow a
// millisecond.
long long MsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

class ProjectorHostileTest : public EmulatorTest {};

// Sends nothing beyond the announcement for the first frame and one chunk for the second, then
// checks both the bytes and the time they were spread over. Only a lower bound on the span is
// tested, because a loaded machine can stretch it without limit.
TEST_F(ProjectorHostileTest, TrickleSendsEveryFrameOneByteAtATime) {
    constexpr uint32_t kTrickleMs = 10;
    Options options;
    options.nTrickleMs = kTrickleMs;
    options.nStrayBytes = 2;  // stray bytes in front of a frame trickle with it
    auto pClient = Announced(Start(options));
    const Bytes stray(2, projector::kStrayByte);

    struct Step {
        const char* szFrame;
        Bytes expected;
        std::function<void()> fnProvoke;
    };
    // The order matters: the version frame is already on its way after the announcement, so its
    // step provokes nothing, and it has to be read off before the acknowledgement can be matched
    // from its first byte.
    const Step steps[] = {
        {"version", Append(stray, VersionFrame(true, 4096)), [] {}},
        {"acknowledgement", Append(stray, AckFrame(true, 1)),
         [&] { ASSERT_TRUE(pClient->Send(Chunk(ChunkForm::kPrefixCode, 1, Audio(10, 1)))); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.szFrame);
        // A failed assertion inside the lambda leaves only the lambda; the read below then fails
        // as well, since no acknowledgement comes.
        step.fnProvoke();
        std::vector<Clock::time_point> vecArrivals;
        EXPECT_EQ(pClient->Read(step.expected.size(), kWaitMs, &vecArrivals), step.expected);
        // Must hold before front() and back() are used, which are undefined on an empty vector.
        ASSERT_EQ(vecArrivals.size(), step.expected.size());
        // Each byte leaves at least kTrickleMs - 1 after the one before (a
        // millisecond clock); the first ones may have been read late, together.
        const long long nSpanMs = MsBetween(vecArrivals.front(), vecArrivals.back());
        // For the version, 2 + 43 bytes give 44 gaps of at least 9 ms, 396 ms, less 100 for late
        // reading: 296 ms. For the acknowledgement, 2 + 13 bytes give 14 gaps, 126 ms, so 26 ms.
        EXPECT_GE(nSpanMs, static_cast<long long>((step.expected.size() - 1) * (kTrickleMs - 1) - kReadLateMs));
    }
    // Two stray bytes in front of each of the two frames.
    EXPECT_EQ(Stats().totals.nStrayBytesSent, 4u);
}

// Pacing is measured from the emulator's own time stamps, from the opening of the connection to
// the arrival of the chunk, so delays in the client after sending don't count.
TEST_F(ProjectorHostileTest, SlowReaderTakesTheBytesAtItsRate) {
    constexpr uint32_t kRate = 4000;
    Options options;
    options.nReadBytesPerSecond = kRate;
    auto pClient = Announced(Start(options));
    // 4000 - 89 = 3911 bytes of audio. At 4000 bytes a second the first 80 are free and the other
    // 3920 take 980 ms, which leaves the 900 ms bound below 80 ms of slack.
    const Bytes audio = Audio(kRate - 89, 3);  // with the announcement and the header: one second's worth
    ASSERT_TRUE(pClient->Send(Chunk(ChunkForm::kPrefixCode, 1, audio)));  // all fits the socket buffers
    // The chunk must be complete before the snapshot is taken, or at(0) would throw on an empty
    // list.
    ASSERT_TRUE(m_pEmulator->WaitForChunks(1, kWaitMs));
    const ProjectorStats stats = Stats();
    // The first fiftieth of a second's worth is read at once, the rest at the rate.
    EXPECT_GE(stats.vecChunks.at(0).nArrivalMs - stats.vecConnections.at(0).nOpenedMs, 900u);
    EXPECT_EQ(m_pEmulator->ReceivedPcm(), audio);
    // One read across both frames shows that the version still goes out before the
    // acknowledgement, with nothing between them.
    EXPECT_EQ(pClient->Read(43 + 13), Append(VersionFrame(true, 4096), AckFrame(true, 1)));
}

// Drives the pacer with made-up times, so no real clock can disturb the exact numbers.
TEST(ReadPacer, BudgetGrowsWithTheRateAndHoldsOneSecondAtMost) {
    struct Step {
        uint32_t nAtMs;
        size_t nTake;           // bytes read at that time, before the checks below
        size_t nAllowance;      // then allowed
        uint32_t nMsUntilNext;  // then the wait for the next read (a fiftieth of the rate)
    };
    struct Case {
        uint32_t nRate;
        std::vector<Step> vecSteps;
    };
    // At 1000 bytes a second the start is worth 20 bytes; taking them leaves a wait of 20 ms, half
    // of it over at 10 ms. A long idle time saves up 1000 bytes, no more, and taking 5000 of those
    // leaves zero, not a debt: the wait is 20 ms again. At 10 bytes a second a fiftieth would be
    // less than a byte, so the wait is for one whole byte, 100 ms. At 150 ms one and a half are
    // earned and one is allowed; the half left over shortens the next wait to 50 ms.
    const Case cases[] = {
        {1000,
         {{0, 0, 20, 0}, {0, 20, 0, 20}, {10, 0, 10, 10}, {20, 0, 20, 0}, {60000, 0, 1000, 0}, {60000, 5000, 0, 20}}},
        {10, {{0, 1, 0, 100}, {150, 0, 1, 0}, {150, 1, 0, 50}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nRate);
        projector::ReadPacer pacer(c.nRate);
        pacer.Begin(0);
        for (const Step& step : c.vecSteps) {
            SCOPED_TRACE(step.nAtMs);
            // The result is dropped on purpose: a reader asks before it takes, and the steps keep
            // that order of calls.
            pacer.Allowance(step.nAtMs);
            pacer.Took(step.nTake);
            EXPECT_EQ(pacer.Allowance(step.nAtMs), step.nAllowance);
            EXPECT_EQ(pacer.MsUntilNextRead(step.nAtMs), step.nMsUntilNext);
        }
    }
    // A rate of zero means no limit, not a stop: everything is allowed and there is never a wait.
    projector::ReadPacer unlimited(0);
    unlimited.Begin(0);
    EXPECT_EQ(unlimited.Allowance(0), SIZE_MAX);
    EXPECT_EQ(unlimited.MsUntilNextRead(0), 0u);
}

// Both parts share one emulator, so connection counts and indexes carry over: the second peer is
// connection 2, at index 1.
TEST_F(ProjectorHostileTest, NeverReadFillsTheBuffersUntilTheConnectionIsDropped) {
    Options options;
    options.bNeverRead = true;
    const uint16_t nPort = Start(options);
    {
        SCOPED_TRACE("a peer that closes after its announcement is let go unread");
        auto pClient = Announced(nPort);
        // The announcement is sent but must stay unanswered for the whole quiet time, because the
        // emulator can't know of it without reading.
        EXPECT_TRUE(pClient->Read(1, kQuietMs).empty());  // no version: nothing was read
        pClient->Close();
        ASSERT_TRUE(m_pEmulator->WaitForClosed(1, kWaitMs));
        const projector::ConnectionStats first = Stats().vecConnections.at(0);
        EXPECT_EQ(first.strEnd, "peer closed");
        EXPECT_FALSE(first.bAnnounced);
        EXPECT_EQ(Stats().totals.nGarbageBytes + Stats().totals.nProblems, 0u);
    }
    {
        SCOPED_TRACE("a peer that keeps sending blocks");
        RawClient client;
        ASSERT_TRUE(client.Connect(nPort));
        // Waits until the emulator has accepted the peer, so that the blocking below is that of a
        // served connection and index 1 exists later.
        ASSERT_TRUE(m_pEmulator->WaitForConnections(2, kWaitMs));
        bool bStuck = false;
        const uint64_t nTaken = client.SendUntilStuck(Audio(65536, 5), 300, bStuck);
        EXPECT_TRUE(bStuck) << nTaken << " bytes taken";
        EXPECT_GT(nTaken, 0u);
        // Together with the positive count above, this shows that the bytes the client got rid of
        // sit in socket buffers and were never read by the emulator.
        EXPECT_EQ(Stats().totals.nBytes, 0u);
        // A restart lets it go: the unread bytes make the close a reset.
        ASSERT_TRUE(m_pEmulator->Restart(0));
        EXPECT_TRUE(client.SeesClose());
        // Two closed in total: the peer from the first part and this one.
        EXPECT_TRUE(m_pEmulator->WaitForClosed(2, kWaitMs));
        EXPECT_EQ(Stats().vecConnections.at(1).strEnd, "projector restarting");
    }
}

TEST_F(ProjectorHostileTest, StrayStreamsSendNoVersionAndFramesGoWholeBetweenTheStrayBytes) {
    struct Case {
        const char* szName;
        StrayStream stream;
        uint64_t nStrayWanted;  // within kWaitMs
    };
    constexpr uint32_t kSlowMs = 20;
    // The slow stream needs only enough bytes to measure its pace, the flood a full mebibyte to
    // show that it keeps coming.
    const Case cases[] = {{"slow", StrayStream::kSlow, 12}, {"flood", StrayStream::kFlood, 1u << 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        Options options;
        options.strayStream = c.stream;
        options.nStrayStreamMs = kSlowMs;
        auto pClient = Announced(Start(options));
        // Provokes the single frame expected in the stream, an acknowledgement of 13 bytes.
        ASSERT_TRUE(pClient->Send(Chunk(ChunkForm::kPrefixCode, 1, Audio(10, 1))));

        Bytes other;  // everything that is not a stray byte
        uint64_t nStray = 0;
        std::vector<Clock::time_point> vecStrayArrivals;
        const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
        // Goes on until both the frame and enough stray bytes are in; the deadline ends it if
        // either never comes, and the checks below then fail.
        while ((other.size() < 13 || nStray < c.nStrayWanted) && Clock::now() < deadline) {
            std::vector<Clock::time_point> vecArrivals;
            // The short wait of 50 ms returns often enough for the deadline to be checked even
            // when little arrives.
            const Bytes got = pClient->Read(1 << 16, 50, &vecArrivals);
            for (size_t i = 0; i < got.size(); ++i) {
                // Sorting by value works only as long as the acknowledgement holds no byte equal
                // to the stray byte; such a byte would be counted as stray and be missing from the
                // comparison.
                if (got[i] != projector::kStrayByte) {
                    other.push_back(got[i]);
                } else if (++nStray <= c.nStrayWanted) {
                    // Only the wanted number of times is kept, so a flood doesn't pile up a time
                    // stamp for every byte.
                    vecStrayArrivals.push_back(vecArrivals[i]);
                }
            }
        }
        EXPECT_GE(nStray, c.nStrayWanted);
        EXPECT_EQ(other, AckFrame(true, 1));  // and no version
        // Twelve bytes have 11 gaps of at least 19 ms, 209 ms, less 100 for late reading: 109 ms.
        // With fewer than two arrivals there is no span to measure.
        if (c.stream == StrayStream::kSlow && vecStrayArrivals.size() >= 2) {
            EXPECT_GE(MsBetween(vecStrayArrivals.front(), vecStrayArrivals.back()),
                      static_cast<long long>((vecStrayArrivals.size() - 1) * (kSlowMs - 1) - kReadLateMs));
        }
        // Waits rather than looking once, so a counter that is brought up to date after the bytes
        // reached the client still passes.
        EXPECT_TRUE(
            m_pEmulator->WaitUntil([](const ProjectorStats& s) { return s.totals.nStrayBytesSent > 0; }, kWaitMs));
        // -1 stands for no version sent at all.
        EXPECT_EQ(Stats().vecConnections.at(0).nVersionSent, -1);
        EXPECT_EQ(Stats().totals.nChunks, 1u);
        // Ends this case's emulator before the next case starts another.
        m_pEmulator->Stop();
    }
}

// Covers one restart from all sides: what connected clients see, what new ones get while it is
// down, and how the statistics, the JSON file and the summary tell of it.
TEST_F(ProjectorHostileTest, RestartRefusesConnectsForTheDownTimeThenListensOnTheSamePort) {
    constexpr uint32_t kDownMs = 600;
    EXPECT_FALSE(ProjectorEmulator(Options()).Restart(kDownMs)) << "not running";
    Options options;
    options.strJsonPath = m_dir.File("stats.json");
    options.bNewestConnectionWins = false;  // a second connection waits in the queue
    const uint16_t nPort = Start(options);
    auto pServed = Announced(nPort);
    // Reading the version proves that this connection is the one being served before the second
    // one connects.
    EXPECT_EQ(pServed->Read(43), VersionFrame(true, 4096));
    RawClient queued;  // waits in the listen queue behind the one served
    // Succeeds although nobody serves it: the system completes connections to a listening port by
    // itself, up to the length of the queue.
    ASSERT_TRUE(queued.Connect(nPort));

    // Taken before the call, so the time measured can't be shorter than the real down time.
    const auto began = Clock::now();
    ASSERT_TRUE(m_pEmulator->Restart(kDownMs));
    // A restart during a restart is turned down, not added up; the count of one further down
    // relies on it.
    EXPECT_FALSE(m_pEmulator->Restart(kDownMs)) << "down already";
    EXPECT_FALSE(Stats().bListening);
    EXPECT_TRUE(pServed->SeesClose());
    EXPECT_TRUE(queued.SeesClose());

    RawClient next;
    int nRefused = 0;
    int32_t nResult = -1;
    // Zero means connected, a negative value is the error. The same client tries every 20 ms until
    // the port is back or the time is up.
    while ((nResult = next.ConnectResult(nPort)) != 0 && MsBetween(began, Clock::now()) < kWaitMs) {
        // Only a refusal counts: a timeout or another error would mean that the port was not
        // plainly closed.
        EXPECT_EQ(nResult, -kErrorRefused);
        ++nRefused;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(nResult, 0) << "not listening again";
    EXPECT_GE(MsBetween(began, Clock::now()), static_cast<long long>(kDownMs) - 1);
    // Without a single refusal the loop would have proved nothing about the down time.
    EXPECT_GT(nRefused, 0);
    EXPECT_EQ(m_pEmulator->Port(), nPort);
    ASSERT_TRUE(next.Send(Announcement(44100, 2, 16)));
    EXPECT_EQ(next.Read(43), VersionFrame(true, 4096));

    const ProjectorStats stats = Stats();
    EXPECT_EQ(stats.nRestarts, 1u);
    // Guards the index on the next line; the reference taken there points into the local snapshot,
    // which lives to the end of the test.
    ASSERT_EQ(stats.vecRestarts.size(), 1u);
    const projector::RestartRecord& restart = stats.vecRestarts[0];
    EXPECT_EQ(restart.nDownMs, kDownMs);
    EXPECT_GE(restart.nUpAtMs - restart.nDownAtMs, kDownMs);
    // Counts the served connection only, not the queued one.
    EXPECT_EQ(restart.nConnectionsBefore, 1u);
    EXPECT_EQ(stats.vecConnections.at(0).strEnd, "projector restarting");
    EXPECT_EQ(stats.nConnectionsServed, 2u);  // the queued one was dropped unserved
    m_pEmulator->Stop();

    std::ifstream in(options.strJsonPath);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string strJson((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The times must be those of the snapshot. The 600 is written out, so it has to follow kDownMs
    // if that changes.
    EXPECT_NE(strJson.find("{\"type\":\"restart\",\"index\":1,\"down_at_ms\":" + std::to_string(restart.nDownAtMs) +
                           ",\"down_ms\":600,\"up_at_ms\":" + std::to_string(restart.nUpAtMs) +
                           ",\"connections_before\":1}"),
              std::string::npos)
        << strJson;
    EXPECT_NE(strJson.find("\"restarts\":1,"), std::string::npos);
    EXPECT_NE(m_pEmulator->Summary().find("restarts: 1, down "), std::string::npos);
}

// The earliest course is down at 300 ms, up at 450, down again at 750 and up at 900.
TEST_F(ProjectorHostileTest, PeriodicRestartsKeepTheirPeriodAndCount) {
    Options options;
    options.nRestartEveryMs = 300;
    options.nRestartDownMs = 150;
    options.nRestartCount = 2;
    const uint16_t nPort = Start(options);
    // The count alone isn't enough: the port must be open again too, or the up time of the second
    // restart might not be known yet.
    ASSERT_TRUE(
        m_pEmulator->WaitUntil([](const ProjectorStats& s) { return s.nRestarts == 2 && s.bListening; }, kWaitMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(450));  // longer than a period: no third one
    const ProjectorStats stats = Stats();
    EXPECT_EQ(stats.nRestarts, 2u);
    ASSERT_EQ(stats.vecRestarts.size(), 2u);
    EXPECT_GE(stats.vecRestarts[0].nDownAtMs, 300u);
    // The period runs from coming up to the next going down, not from one going down to the next.
    EXPECT_GE(stats.vecRestarts[1].nDownAtMs - stats.vecRestarts[0].nUpAtMs, 300u);
    for (const projector::RestartRecord& restart : stats.vecRestarts) {
        EXPECT_GE(restart.nUpAtMs - restart.nDownAtMs, 150u) << restart.nIndex;
    }
    // After the last restart the emulator still serves on the port it started with.
    auto pClient = Announced(nPort);
    EXPECT_EQ(pClient->Read(43), VersionFrame(true, 4096));
}

TEST(ProjectorHostileCommandLine, FlagsFillTheOptions) {
    struct Case {
        std::vector<const char*> vecArgs;
        std::function<void(const Options&)> fnCheck;
    };
    // Each case also shows a rule: flags not given keep their defaults, a value may follow an
    // equals sign, and a number for the stray stream selects the slow form with that interval.
    const Case cases[] = {
        {{"--trickle", "30", "--read-rate", "5000", "--restart-every", "4000", "--restart-down", "700",
          "--restart-count", "3"},
         [](const Options& o) {
             EXPECT_EQ(o.nTrickleMs, 30u);
             EXPECT_EQ(o.nReadBytesPerSecond, 5000u);
             EXPECT_EQ(o.nRestartEveryMs, 4000u);
             EXPECT_EQ(o.nRestartDownMs, 700u);
             EXPECT_EQ(o.nRestartCount, 3u);
             EXPECT_FALSE(o.bNeverRead);
             EXPECT_EQ(o.strayStream, StrayStream::kOff);
         }},
        {{"--never-read", "--stray-stream", "flood"},
         [](const Options& o) {
             EXPECT_TRUE(o.bNeverRead);
             EXPECT_EQ(o.strayStream, StrayStream::kFlood);
         }},
        {{"--stray-stream=25", "--server-version", "none"},
         [](const Options& o) {
             EXPECT_EQ(o.strayStream, StrayStream::kSlow);
             EXPECT_EQ(o.nStrayStreamMs, 25u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vecArgs.front());
        // The program's name goes first, as in main. No null pointer ends the array, so the parser
        // has to go by the count.
        std::vector<const char*> argv = {"velmorin-projector"};
        argv.insert(argv.end(), c.vecArgs.begin(), c.vecArgs.end());
        projector::CommandLine commandLine;
        std::string strError;
        ASSERT_TRUE(projector::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), commandLine, strError))
            << strError;
        c.fnCheck(commandLine.options);
    }
}

TEST(ProjectorHostileCommandLine, SwitchesThatCannotWorkGiveOneLineErrors) {
    // Covers flags that contradict each other, zeros, an unknown word, a count without a period
    // and values out of range. The last one doesn't fit in 32 bits, so cutting it down instead of
    // rejecting it would show up here.
    const std::vector<std::vector<const char*>> cases = {
        {"--never-read", "--read-rate", "100"},
        {"--never-read", "--close-after", "3"},
        {"--never-read", "--pause-after", "3"},
        {"--read-rate", "0"},
        {"--stray-stream", "0"},
        {"--stray-stream", "sometimes"},
        {"--stray-stream", "flood", "--server-version", "4096"},
        {"--stray-stream", "10", "--version-delay", "100"},
        {"--stray-stream", "flood", "--trickle", "5"},
        {"--restart-count", "2"},
        {"--restart-every", "0"},
        {"--trickle", "86400001"},
        {"--restart-down", "99999999999"},
    };
    for (const auto& args : cases) {
        std::vector<const char*> argv = {"velmorin-projector"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string strCase;
        for (const char* szArg : args) strCase += std::string(szArg) + " ";
        SCOPED_TRACE(strCase);
        projector::CommandLine commandLine;
        std::string strError;
        // Expectations instead of assertions let the remaining cases run after a failure.
        EXPECT_FALSE(projector::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), commandLine, strError));
        EXPECT_FALSE(strError.empty());
        EXPECT_EQ(strError.find('\n'), std::string::npos);
    }
}

}  // namespace
