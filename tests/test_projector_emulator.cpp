// Protects the projector emulator: chunk forms into a byte-exact WAV, version and acknowledgement switches, faults, bad
// input, statistics.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "audio_link/AudioMessages.h"
#include "os_support/ChildProcess.h"
#include "projector/CommandLine.h"
#include "projector/StatsReport.h"
#include "projector/ProjectorConnection.h"
#include "projector/ProjectorEmulator.h"
#include "support/EmulatorTest.h"
#include "support/LogCapture.h"
#include "support/ProjectorWire.h"
#include "support/RawClient.h"

namespace {

using projector::AckMode;
using projector::ChunkForm;
using projector::Options;
using projector::ProjectorEmulator;
using projector::ProjectorStats;
using namespace projector_test;

// Appends the low nWidth bytes of the value, lowest first: 44100 is 0xAC44, so a width of 4 adds
// 44 AC 00 00. The width must not exceed 4, as a 32-bit value cannot be shifted by 32 or more.
void PutLe(Bytes& bytes, uint32_t nValue, int nWidth) {
    for (int i = 0; i < nWidth; ++i) bytes.push_back(static_cast<uint8_t>(nValue >> (8 * i)));
}

// Builds the 44-byte header of a PCM WAV file by hand, so the expected bytes do not depend on the
// emulator's own writer.
Bytes WavHeader(uint32_t nRate, uint16_t nChannels, uint16_t nBits, uint32_t nDataBytes) {
    Bytes bytes = {'R', 'I', 'F', 'F'};
    // The RIFF size counts what follows its own eight bytes: 36 more header bytes, the data and
    // the pad byte. Three data bytes give 36 + 3 + 1 = 40.
    PutLe(bytes, 36 + nDataBytes + (nDataBytes & 1), 4);
    for (char c : std::string("WAVEfmt ")) bytes.push_back(static_cast<uint8_t>(c));
    // The format block is 16 bytes long, and the format tag 1 after it means plain PCM.
    PutLe(bytes, 16, 4);
    PutLe(bytes, 1, 2);
    PutLe(bytes, nChannels, 2);
    PutLe(bytes, nRate, 4);
    // Bytes per second, then bytes per frame: 44100 Hz, 2 channels and 16 bits give 176400 and 4.
    PutLe(bytes, nRate * nChannels * (nBits / 8), 4);
    PutLe(bytes, nChannels * (nBits / 8), 2);
    PutLe(bytes, nBits, 2);
    for (char c : std::string("data")) bytes.push_back(static_cast<uint8_t>(c));
    // The data size leaves out the pad byte, unlike the RIFF size above.
    PutLe(bytes, nDataBytes, 4);
    return bytes;
}

// RIFF blocks start at even offsets, so an odd amount of data is followed by one zero byte. Three
// data bytes make a file of 44 + 3 + 1 = 48 bytes.
Bytes WavFile(uint32_t nRate, uint16_t nChannels, uint16_t nBits, const Bytes& data) {
    Bytes bytes = Append(WavHeader(nRate, nChannels, nBits, static_cast<uint32_t>(data.size())), data);
    if (data.size() & 1) bytes.push_back(0);
    return bytes;
}

// A file that cannot be opened gives an empty result, which fails against any WavFile() value
// because that holds at least the header.
Bytes ReadFile(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Matches a part of a report, so callers can leave out the connection number and other details
// that the report carries.
bool HasProblem(const ProjectorStats& stats, const std::string& strText) {
    for (const std::string& strProblem : stats.vecProblems) {
        if (strProblem.find(strText) != std::string::npos) return true;
    }
    return false;
}

// The empty subclass gives these tests a suite name of their own.
class ProjectorEmulatorTest : public EmulatorTest {};

// Sends three chunks per case and checks the audio twice, in memory and in the WAV, then the
// counters. The mixed cases change form in the middle of a connection, so the emulator has to
// recognise the form chunk by chunk.
TEST_F(ProjectorEmulatorTest, EveryChunkFormReachesTheWavByteForByte) {
    struct Case {
        const char* szName;
        // One form for each chunk sent; the loop below indexes it from 0 to 2, so each case needs
        // three entries.
        std::vector<ChunkForm> vecForms;
    };
    const Case cases[] = {
        {"prefix and code", {ChunkForm::kPrefixCode, ChunkForm::kPrefixCode, ChunkForm::kPrefixCode}},
        {"bare", {ChunkForm::kBare, ChunkForm::kBare, ChunkForm::kBare}},
        {"prefix only", {ChunkForm::kPrefixOnly, ChunkForm::kPrefixOnly, ChunkForm::kPrefixOnly}},
        {"code only", {ChunkForm::kCodeOnly, ChunkForm::kCodeOnly, ChunkForm::kCodeOnly}},
        {"version after the prefix was emptied", {ChunkForm::kBare, ChunkForm::kCodeOnly, ChunkForm::kCodeOnly}},
        {"prefix kept until the version came",
         {ChunkForm::kPrefixOnly, ChunkForm::kPrefixCode, ChunkForm::kPrefixCode}},
    };
    // 65536 is the largest payload accepted (65537 is reported as bad input further down) and 1
    // the smallest. The sum, 87587, is odd, so the pad byte of the WAV is covered too.
    const size_t anSizes[] = {22050, 65536, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        Options options;
        options.strWavPath = m_dir.File(std::string(c.szName) + ".wav");
        // Each case gets a fresh emulator, which is why the waits and counters below start again
        // from one.
        const uint16_t nPort = Start(options);
        auto pClient = Announced(nPort);
        EXPECT_EQ(pClient->Read(43), VersionFrame(true, 4096));

        Bytes sent;
        for (uint32_t i = 0; i < 3; ++i) {
            const Bytes audio = Audio(anSizes[i], i + 7);
            sent = Append(sent, audio);
            ASSERT_TRUE(pClient->Send(Chunk(c.vecForms[i], i + 1, audio)));
            // Replies follow the prefix of the chunk they answer.
            const Bytes expected = AckFrame(projector::ChunkFormHasPrefix(c.vecForms[i]), i + 1);
            // Reading each reply before the next chunk goes out ties the reply's form to that one
            // chunk, also where a case mixes forms.
            EXPECT_EQ(pClient->Read(expected.size()), expected);
        }
        pClient->Close();
        ASSERT_TRUE(m_pEmulator->WaitForClosed(1, kWaitMs));
        // The header holds the data size, which is settled only when the run is over, so the file
        // is compared after Stop().
        m_pEmulator->Stop();

        EXPECT_EQ(m_pEmulator->ReceivedPcm(), sent);
        EXPECT_EQ(ReadFile(options.strWavPath), WavFile(44100, 2, 16, sent));
        const ProjectorStats stats = Stats();
        const projector::ConnectionStats& connection = stats.vecConnections.at(0);
        EXPECT_EQ(connection.nChunks, 3u);
        EXPECT_EQ(connection.nFirstSequence, 1u);
        EXPECT_EQ(connection.nLastSequence, 3u);
        EXPECT_EQ(connection.nAcksSent, 3u);
        EXPECT_EQ(connection.nProblems, 0u) << (stats.vecProblems.empty() ? "" : stats.vecProblems[0]);
        // Only a count above zero is asked for, because a case may use one form for several chunks
        // and another form once.
        for (ChunkForm form : c.vecForms) EXPECT_GT(connection.anForms[static_cast<size_t>(form)], 0u);
        EXPECT_EQ(connection.strEnd, "peer closed");
    }
}

TEST_F(ProjectorEmulatorTest, VersionSwitchesShowOnTheWire) {
    struct Case {
        int32_t nVersion;
        uint32_t nDelayMs;
    };
    // The 4095 case shows that the configured number itself goes out, and the last case that the
    // delay is kept.
    for (const Case& c : {Case{4096, 0}, Case{4095, 0}, Case{projector::kNoVersion, 0}, Case{4096, 400}}) {
        SCOPED_TRACE(std::to_string(c.nVersion) + " after " + std::to_string(c.nDelayMs) + " ms");
        Options options;
        options.nVersion = c.nVersion;
        options.nVersionDelayMs = c.nDelayMs;
        auto pClient = Announced(Start(options));
        if (c.nVersion == projector::kNoVersion) {
            // Silence can only be shown by waiting: nothing may arrive within kQuietMs.
            EXPECT_TRUE(pClient->Read(1, kQuietMs).empty());
            // -1 records that no version went out, so it cannot be mistaken for a version number.
            EXPECT_EQ(Stats().vecConnections.at(0).nVersionSent, -1);
            continue;
        }
        EXPECT_EQ(pClient->Read(43), VersionFrame(true, static_cast<uint16_t>(c.nVersion)));
        const projector::ConnectionStats connection = Stats().vecConnections.at(0);
        EXPECT_EQ(connection.nVersionSent, c.nVersion);
        // Both times are the emulator's own, so a slow client cannot distort the difference. With
        // a delay of 400 the version must be stamped at least 400 ms after the announcement.
        EXPECT_GE(connection.nVersionSentMs - connection.nAnnouncedMs, c.nDelayMs);
    }
}

TEST_F(ProjectorEmulatorTest, AcknowledgementSwitches) {
    struct Case {
        const char* szName;
        AckMode mode;
        uint32_t nEvery;
        uint32_t nDelayMs;
        std::vector<uint32_t> vecAcked;
    };
    const Case cases[] = {
        {"every chunk", AckMode::kEveryChunk, 1, 0, {1, 2, 3, 4}},
        {"every second chunk", AckMode::kEveryNth, 2, 0, {2, 4}},
        {"only the first", AckMode::kFirstOnly, 1, 0, {1}},
        {"none", AckMode::kNone, 1, 0, {}},
        {"delayed", AckMode::kEveryChunk, 1, 300, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        Options options;
        // Without a version frame, the first bytes the client can read are acknowledgements.
        options.nVersion = projector::kNoVersion;
        options.ackMode = c.mode;
        options.nAckEvery = c.nEvery;
        options.nAckDelayMs = c.nDelayMs;
        auto pClient = Announced(Start(options));
        // Taken before the first send, so the time measured below includes the whole delay of the
        // first acknowledgement.
        const auto sent = Clock::now();
        for (uint32_t n = 1; n <= 4; ++n) ASSERT_TRUE(pClient->Send(Chunk(ChunkForm::kPrefixCode, n, Audio(100, n))));

        Bytes expected;
        for (uint32_t nSequence : c.vecAcked) expected = Append(expected, AckFrame(true, nSequence));
        // For the case without acknowledgements this asks for zero bytes, and the quiet read
        // further down does the checking.
        EXPECT_EQ(pClient->Read(expected.size()), expected);
        if (c.nDelayMs) {
            // Ten milliseconds of tolerance: a delay of 300 passes from 290 ms on.
            EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(c.nDelayMs - 10));
        }
        // Catches surplus replies, such as one for chunk 2 when only the first is to be
        // acknowledged.
        EXPECT_TRUE(pClient->Read(1, kQuietMs).empty());
        EXPECT_EQ(Stats().totals.nAcksSent, c.vecAcked.size());
    }
}

// The first connection is cut after two chunks and the second delivers three more. Both announce
// the same format, so the WAV goes on across the reconnect and holds five chunks of 1000 bytes.
TEST_F(ProjectorEmulatorTest, CloseFaultThenTheReconnectIsServedFromSequenceOne) {
    Options options;
    options.nCloseAfterChunks = 2;
    // Limits the fault to the first connection. Without the limit the second one would be closed
    // after two chunks as well.
    options.nFaultConnections = 1;
    options.strWavPath = m_dir.File("r.wav");
    const uint16_t nPort = Start(options);

    auto pFirst = Announced(nPort);
    Bytes expected;
    for (uint32_t n = 1; n <= 3; ++n) {
        const Bytes audio = Audio(1000, n);
        // The third chunk comes after the cut, so its audio must not appear in the WAV.
        if (n <= 2) expected = Append(expected, audio);
        pFirst->Send(Chunk(ChunkForm::kPrefixCode, n, audio));  // the third may meet a closed socket
    }
    EXPECT_TRUE(pFirst->SeesClose());
    // Without this wait the new connection could replace the old one first, and the recorded end
    // would be a different one.
    ASSERT_TRUE(m_pEmulator->WaitForClosed(1, kWaitMs));

    auto pSecond = Announced(nPort);
    for (uint32_t n = 1; n <= 3; ++n) {
        const Bytes audio = Audio(1000, 10 + n);
        expected = Append(expected, audio);
        ASSERT_TRUE(pSecond->Send(Chunk(ChunkForm::kPrefixCode, n, audio)));
    }
    // The count covers the whole run: two chunks from the first connection and three from the
    // second.
    ASSERT_TRUE(m_pEmulator->WaitForChunks(5, kWaitMs));
    // The second connection has delivered three chunks by now, one more than the fault would have
    // allowed it.
    EXPECT_FALSE(pSecond->SeesClose(kQuietMs));  // the fault hit the first connection only
    m_pEmulator->Stop();

    const ProjectorStats stats = Stats();
    ASSERT_EQ(stats.vecConnections.size(), 2u);
    EXPECT_EQ(stats.vecConnections[0].nChunks, 2u);
    EXPECT_EQ(stats.vecConnections[0].strEnd, "closed after 2 chunks (fault)");
    EXPECT_EQ(stats.vecConnections[1].nFirstSequence, 1u);
    EXPECT_EQ(stats.vecConnections[1].nChunks, 3u);
    // Each connection numbers its chunks from 1, so the step from 2 back to 1 at the reconnect
    // must count neither as a gap nor as out of order.
    EXPECT_EQ(stats.totals.nGaps + stats.totals.nOutOfOrder, 0u);
    EXPECT_EQ(m_pEmulator->ConnectionsServed(), 2u);
    EXPECT_EQ(ReadFile(options.strWavPath), WavFile(44100, 2, 16, expected));
}

TEST_F(ProjectorEmulatorTest, PauseFaultStopsReadingForItsTime) {
    Options options;
    options.nPauseAfterChunks = 1;
    options.nPauseMs = 400;
    auto pClient = Announced(Start(options));
    // Both chunks go out in one send, so the second is already on its way when the pause begins.
    // The gap between the arrivals then comes from the emulator and not from the client.
    ASSERT_TRUE(pClient->Send(
        Append(Chunk(ChunkForm::kPrefixCode, 1, Audio(10, 1)), Chunk(ChunkForm::kPrefixCode, 2, Audio(10, 2)))));
    ASSERT_TRUE(m_pEmulator->WaitForChunks(2, kWaitMs));
    const ProjectorStats stats = Stats();
    ASSERT_EQ(stats.vecChunks.size(), 2u);
    // The pause follows the first chunk, so the second can be stamped no sooner than 400 ms after
    // it.
    EXPECT_GE(stats.vecChunks[1].nArrivalMs - stats.vecChunks[0].nArrivalMs, 400u);
}

TEST_F(ProjectorEmulatorTest, StrayBytesPrecedeEveryFrame) {
    Options options;
    options.nStrayBytes = 3;
    auto pClient = Announced(Start(options));
    const Bytes stray(3, projector::kStrayByte);
    // 46 is the 3 stray bytes and the 43-byte version frame.
    EXPECT_EQ(pClient->Read(46), Append(stray, VersionFrame(true, 4096)));
    ASSERT_TRUE(pClient->Send(Chunk(ChunkForm::kPrefixCode, 1, Audio(10, 1))));
    // 16 is 3 stray bytes again and a 13-byte acknowledgement, so the stray bytes are repeated
    // before the second frame.
    EXPECT_EQ(pClient->Read(16), Append(stray, AckFrame(true, 1)));
}

TEST_F(ProjectorEmulatorTest, RefusedConnectionsInBothModes) {
    {
        SCOPED_TRACE("accept and close");
        Options options;
        options.nRefuseAfterConnections = 1;
        const uint16_t nPort = Start(options);
        // Uses up the one connection allowed and closes it. The next is refused all the same, so
        // the limit counts connections made and not those still open.
        Announced(nPort)->Close();
        ASSERT_TRUE(m_pEmulator->WaitForClosed(1, kWaitMs));
        RawClient refused;
        // Connecting succeeds in this mode because the emulator accepts first; the refusal shows
        // as the close that follows.
        ASSERT_TRUE(refused.Connect(nPort));
        EXPECT_TRUE(refused.SeesClose());
        EXPECT_TRUE(
            m_pEmulator->WaitUntil([](const ProjectorStats& s) { return s.nConnectionsRefused == 1; }, kWaitMs));
        // A refused connection has a counter of its own and does not add to those served.
        EXPECT_EQ(m_pEmulator->ConnectionsServed(), 1u);
    }
    {
        SCOPED_TRACE("stop listening, then listen again");
        Options options;
        options.refuseMode = projector::RefuseMode::kStopListening;
        const uint16_t nPort = Start(options);
        m_pEmulator->SetRefusing(true);
        // The switch takes effect on the emulator's side a little later. A connection attempt made
        // before the listener is gone could still succeed.
        ASSERT_TRUE(m_pEmulator->WaitUntil([](const ProjectorStats& s) { return !s.bListening; }, kWaitMs));
        RawClient refused;
        EXPECT_LT(refused.ConnectResult(nPort), 0);
        m_pEmulator->SetRefusing(false);
        // The same wait in the other direction, or the client could try the port before it is open
        // again.
        ASSERT_TRUE(m_pEmulator->WaitUntil([](const ProjectorStats& s) { return s.bListening; }, kWaitMs));
        auto pClient = Announced(nPort);
        EXPECT_TRUE(m_pEmulator->WaitForConnections(1, kWaitMs));
    }
}

// One stream mixes good chunks with several kinds of damage. The good ones must all be kept in
// order of arrival, and each kind of damage must leave its own report.
TEST_F(ProjectorEmulatorTest, BadInputIsReportedSkippedAndCounted) {
    const uint16_t nPort = Start(Options());
    auto pClient = Announced(nPort);
    const Bytes a1 = Audio(50, 1), a2 = Audio(60, 2), a5 = Audio(70, 5), a3 = Audio(80, 3);
    Bytes stream = Append(Bytes{'x', 'y', 'z'}, Chunk(ChunkForm::kPrefixCode, 1, a1));
    // Sequence 9 belongs to a rejected header and must not move the expected number: chunk 2
    // follows chunk 1 without a gap, as the single gap counted below confirms.
    stream = Append(stream, Append(Append(Prefix(), Bytes{0x12}), Header(0, 9)));  // length 0
    stream = Append(stream, Chunk(ChunkForm::kPrefixCode, 2, a2));
    // The length is one above the limit. The emulator has to find the next message by itself,
    // passing over the five filler bytes, which is why the garbage count must exceed the three
    // letters at the start.
    stream = Append(stream, Append(Bytes{0x12}, Append(Header(65537, 10), Bytes(5, 0xEE))));  // too long
    // After chunk 2 the number 3 is expected. Getting 5 makes one gap with two missing chunks, 3
    // and 4.
    stream = Append(stream, Chunk(ChunkForm::kBare, 5, a5));                                  // gap of two
    // Now 6 is expected, so the lower number 3 counts as out of order and not as a second gap. The
    // two already counted as missing stay at two.
    stream = Append(stream, Chunk(ChunkForm::kBare, 3, a3));                                  // out of order
    stream = Append(stream, Append(Prefix(), Append(Bytes{0x12}, Header(100, 7))));           // cut short
    // Only 10 of the 100 announced payload bytes are sent. With the prefix, the code byte and the
    // header they make the 55 bytes that the report names.
    stream.resize(stream.size() + 10, 0x11);
    ASSERT_TRUE(pClient->Send(stream));
    pClient->Close();
    ASSERT_TRUE(m_pEmulator->WaitForClosed(1, kWaitMs));

    const ProjectorStats stats = Stats();
    const projector::ConnectionStats& connection = stats.vecConnections.at(0);
    EXPECT_EQ(connection.nChunks, 4u);
    // The late chunk 3 stays behind chunk 5: audio is kept as it arrived and is not sorted by
    // sequence number.
    EXPECT_EQ(m_pEmulator->ReceivedPcm(), Append(Append(Append(a1, a2), a5), a3));
    EXPECT_EQ(connection.nGaps, 1u);
    EXPECT_EQ(connection.nMissing, 2u);
    EXPECT_EQ(connection.nOutOfOrder, 1u);
    EXPECT_GT(connection.nGarbageBytes, 3u);
    for (const char* szText : {"skipped 3 byte", "payload length 0", "payload length 65537", "expected 3, got 5",
                               "sequence number 3 out of order", "ended inside a message: 55 bytes"}) {
        EXPECT_TRUE(HasProblem(stats, szText)) << szText;
    }

    // The emulator goes on serving.
    auto pNext = Announced(nPort);
    ASSERT_TRUE(pNext->Send(Chunk(ChunkForm::kPrefixCode, 1, a1)));
    // Four chunks came from the damaged stream, so the fifth must come from the new connection.
    EXPECT_TRUE(m_pEmulator->WaitForChunks(5, kWaitMs));
}

TEST_F(ProjectorEmulatorTest, BrokenAnnouncementsAndGarbageFloods) {
    const uint16_t nPort = Start(Options());
    {
        // The announcement has its full length but a wrong marker, so the emulator ends the
        // connection itself.
        auto pClient = Announced(nPort, Announcement(44100, 2, 16, 0));  // marker 0
        EXPECT_TRUE(pClient->SeesClose());
    }
    {
        // Ten bytes are too few to judge the announcement, so the report comes when the peer
        // closes.
        auto pClient = Announced(nPort, Bytes(10, 1));
        pClient->Close();
    }
    {
        // A megabyte of noise after a valid announcement: skipped, counted, reports bounded.
        auto pClient = Announced(nPort);
        ASSERT_TRUE(pClient->Send(Audio(1 << 20, 99)));
        pClient->Close();
    }
    ASSERT_TRUE(m_pEmulator->WaitForClosed(3, kWaitMs));
    const ProjectorStats stats = Stats();
    EXPECT_EQ(stats.vecConnections.at(0).strEnd, "bad announcement");
    EXPECT_TRUE(HasProblem(stats, "connection 1: the first 44 bytes are no stream-format announcement (marker 0x00"));
    EXPECT_TRUE(HasProblem(stats, "connection 2: connection ended after 10 of 44 announcement bytes"));
    const projector::ConnectionStats& flood = stats.vecConnections.at(2);
    // 1048576 - 100000 leaves room for stretches of the noise that happen to read as a message and
    // so are not counted as garbage.
    EXPECT_GT(flood.nGarbageBytes, (1u << 20) - 100000);
    size_t nFloodReports = 0;
    // rfind() with position 0 tests whether the text starts with the prefix, and the comparison
    // adds 0 or 1 to the count.
    for (const std::string& strProblem : stats.vecProblems) nFloodReports += strProblem.rfind("connection 3:", 0) == 0;
    // One line more than the limit is accepted. Without a bound, a noisy peer could fill the
    // problem list without end.
    EXPECT_LE(nFloodReports, projector::ProjectorConnection::kMaxProblemReports + 1u);
}

TEST_F(ProjectorEmulatorTest, FormatChangeContinuesInTheNextFile) {
    Options options;
    options.strWavPath = m_dir.File("r.wav");
    const uint16_t nPort = Start(options);
    const Bytes a = Audio(400, 1), b = Audio(300, 2), c = Audio(3, 3);
    struct Step {
        Bytes announcement;
        const Bytes* pAudio;
    };
    // The first two formats are equal, so 400 and 300 bytes share one file. The third differs and
    // opens the next; its 3 bytes also need the pad byte.
    const Step steps[] = {{Announcement(44100, 2, 16), &a},
                          {Announcement(44100, 2, 16), &b},
                          {Announcement(8000, 1, 8), &c}};
    uint32_t nClosed = 0;
    for (const Step& step : steps) {
        auto pClient = Announced(nPort, step.announcement);
        ASSERT_TRUE(pClient->Send(Chunk(ChunkForm::kPrefixCode, 1, *step.pAudio)));
        pClient->Close();
        // The closed count adds up over the run, so the steps wait for 1, 2 and 3. Each connection
        // is thereby finished before the next could replace it.
        ASSERT_TRUE(m_pEmulator->WaitForClosed(++nClosed, kWaitMs));
    }
    m_pEmulator->Stop();
    EXPECT_EQ(ReadFile(m_dir.File("r.wav")), WavFile(44100, 2, 16, Append(a, b)));
    // The number of the next file goes before the extension and starts at 2.
    EXPECT_EQ(ReadFile(m_dir.File("r-2.wav")), WavFile(8000, 1, 8, c));
    EXPECT_EQ(Stats().vecWavFiles, (std::vector<std::string>{m_dir.File("r.wav"), m_dir.File("r-2.wav")}));
}

TEST_F(ProjectorEmulatorTest, StopAndRunLimitsLeaveNothingOpen) {
    {
        SCOPED_TRACE("stop");
        Options options;
        options.strWavPath = m_dir.File("stop.wav");
        const uint16_t nPort = Start(options);
        auto pClient = Announced(nPort);
        ASSERT_TRUE(pClient->Send(Chunk(ChunkForm::kPrefixCode, 1, Audio(5, 1))));
        // Stopping earlier could end the run before the chunk was taken, and the WAV would lack
        // it.
        ASSERT_TRUE(m_pEmulator->WaitForChunks(1, kWaitMs));
        m_pEmulator->Stop();
        EXPECT_TRUE(pClient->SeesClose());
        const ProjectorStats stats = Stats();
        EXPECT_TRUE(stats.bFinished);
        EXPECT_EQ(stats.nOpenConnections, 0u);
        EXPECT_FALSE(stats.vecConnections.at(0).bOpen);
        EXPECT_EQ(stats.vecConnections.at(0).strEnd, "run ended");
        RawClient late;
        // The listener must be gone as well, so a new attempt fails at once instead of being
        // accepted and closed.
        EXPECT_LT(late.ConnectResult(nPort), 0);
        // Five data bytes are odd, so the finished file has 44 + 5 + 1 = 50 bytes.
        EXPECT_EQ(ReadFile(options.strWavPath), WavFile(44100, 2, 16, Audio(5, 1)));
        m_pEmulator->Stop();  // again: nothing happens
    }
    {
        SCOPED_TRACE("chunk limit");
        Options options;
        options.nRunChunks = 2;
        auto pClient = Announced(Start(options));
        for (uint32_t n = 1; n <= 2; ++n) ASSERT_TRUE(pClient->Send(Chunk(ChunkForm::kPrefixCode, n, Audio(5, n))));
        // Nobody calls Stop() here; reaching the second chunk must end the run by itself.
        ASSERT_TRUE(m_pEmulator->WaitForEnd(kWaitMs));
        EXPECT_EQ(Stats().strFinish, "chunk limit reached");
        EXPECT_TRUE(pClient->SeesClose());
    }
}

TEST_F(ProjectorEmulatorTest, EndsByThePeerReadAsOrdinaryUnlessInsideAMessage) {
    struct Case {
        const char* szName;
        bool bReset;
        bool bHalfMessage;
        const char* szEnd;
    };
    const Case cases[] = {
        {"close after the last chunk", false, false, "peer closed"},
        // "peer closed (reset)", or "peer closed" when the reset was already
        // reported to a send of an acknowledgement.
        {"reset after the last chunk", true, false, "peer closed"},
        {"close inside a chunk", false, true, "peer closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        auto pClient = Announced(Start(Options()));
        ASSERT_TRUE(pClient->Send(Chunk(ChunkForm::kPrefixCode, 1, Audio(100, 1))));
        // A TCP reset can discard data the receiver has not read yet, so the chunk has to be
        // counted before the connection is torn down.
        ASSERT_TRUE(m_pEmulator->WaitForChunks(1, kWaitMs));
        if (c.bHalfMessage) {
            // A prefix alone opens a message without code, header or payload, so closing after it
            // falls inside a message.
            ASSERT_TRUE(pClient->Send(Prefix()));
        }
        c.bReset ? pClient->Reset() : pClient->Close();
        ASSERT_TRUE(m_pEmulator->WaitForClosed(1, kWaitMs));
        const ProjectorStats stats = Stats();
        const std::string& strEnd = stats.vecConnections.at(0).strEnd;
        // Compares only the start of the text, so an end with "(reset)" added passes as well.
        EXPECT_EQ(strEnd.rfind(c.szEnd, 0), 0u) << strEnd;
        EXPECT_EQ(HasProblem(stats, "connection ended inside a message"), c.bHalfMessage);
        // An ordinary end, even by reset, adds no problem; only the half message does.
        EXPECT_EQ(stats.totals.nProblems, c.bHalfMessage ? 1u : 0u);
    }
}

TEST_F(ProjectorEmulatorTest, JsonLinesAreWellFormed) {
    Options options;
    options.strJsonPath = m_dir.File("stats.json");
    auto pClient = Announced(Start(options));
    for (uint32_t n = 1; n <= 2; ++n) ASSERT_TRUE(pClient->Send(Chunk(ChunkForm::kPrefixCode, n, Audio(5, n))));
    // A byte that cannot start a message, sent to produce exactly one problem line in the file.
    ASSERT_TRUE(pClient->Send(Bytes{'?'}));
    pClient->Close();
    ASSERT_TRUE(m_pEmulator->WaitForClosed(1, kWaitMs));
    // These lines are built while the emulator still runs, so the form of both the live report and
    // the file is checked below.
    const std::vector<std::string> vecInProcess = m_pEmulator->JsonLines();
    m_pEmulator->Stop();

    std::vector<std::string> vecLines;
    std::ifstream in(options.strJsonPath);
    for (std::string strLine; std::getline(in, strLine);) vecLines.push_back(strLine);
    // The order matters too: the checks further down address the four lines by index.
    ASSERT_EQ(vecLines.size(), 4u);  // listen, problem, connection, totals
    std::vector<std::string> vecAll = vecLines;
    vecAll.insert(vecAll.end(), vecInProcess.begin(), vecInProcess.end());
    for (const std::string& strLine : vecAll) {
        SCOPED_TRACE(strLine);
        ASSERT_FALSE(strLine.empty());
        EXPECT_EQ(strLine.front(), '{');
        EXPECT_EQ(strLine.back(), '}');
        // A small scanner in place of a JSON parser: it follows bracket depth and whether it is
        // inside a string, because brackets within a text do not count.
        int nDepth = 0;
        bool bInString = false;
        for (size_t i = 0; i < strLine.size(); ++i) {
            const char c = strLine[i];
            if (bInString) {
                // A backslash takes the next character with it, so an escaped quote does not end
                // the string.
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    bInString = false;
            } else if (c == '"') {
                bInString = true;
            } else if (c == '{' || c == '[') {
                ++nDepth;
            } else if (c == '}' || c == ']') {
                // Tested before the decrement, so a closing bracket without an opening one fails
                // even if a later bracket would even out the sum.
                EXPECT_GT(nDepth--, 0);
            }
        }
        EXPECT_EQ(nDepth, 0);
        EXPECT_FALSE(bInString);
    }
    EXPECT_EQ(vecLines[0].rfind("{\"type\":\"listen\"", 0), 0u);
    EXPECT_EQ(vecLines[1].rfind("{\"type\":\"problem\"", 0), 0u);
    EXPECT_EQ(vecLines[2].rfind("{\"type\":\"connection\"", 0), 0u);
    // Two chunks of 5 bytes make 10. The comma at the end keeps a number such as 100 from
    // matching.
    EXPECT_NE(vecLines[2].find("\"chunks\":2,\"bytes\":10,"), std::string::npos);
    EXPECT_NE(vecLines[2].find("\"version_sent\":4096"), std::string::npos);
    EXPECT_NE(vecLines[2].find("\"forms\":{\"prefix_code\":2,"), std::string::npos);
    const ProjectorStats stats = Stats();
    // A summary of the arrival times, not a list of them.
    const uint32_t nFirst = stats.vecChunks.at(0).nArrivalMs, nLast = stats.vecChunks.at(1).nArrivalMs;
    const std::string strArrivals =
        "\"arrival_ms\":{\"first\":" + std::to_string(nFirst) + ",\"last\":" + std::to_string(nLast) +
        ",\"mean_gap\":" + std::to_string(nLast - nFirst) + ",\"max_gap\":" + std::to_string(nLast - nFirst) + "}";
    EXPECT_NE(vecLines[2].find(strArrivals), std::string::npos);
    EXPECT_EQ(vecLines[3].rfind("{\"type\":\"totals\"", 0), 0u);
    EXPECT_NE(vecLines[3].find("\"connections\":1,"), std::string::npos);
}

TEST(ProjectorCommandLine, FlagsFillTheOptions) {
    // Values are given both as a separate word and after an equals sign, as with --port, so both
    // spellings are covered.
    const char* argv[] = {"velmorin-projector",
                          "--address",
                          "127.0.0.2",
                          "--port=5000",
                          "--server-version",
                          "none",
                          "--version-delay",
                          "2000",
                          "--ack",
                          "3",
                          "--ack-delay",
                          "40",
                          "--close-after",
                          "5",
                          "--pause-after",
                          "2",
                          "--pause-ms",
                          "700",
                          "--fault-connections",
                          "1",
                          "--stray-bytes",
                          "4",
                          "--refuse-after",
                          "2",
                          "--refuse-mode",
                          "stop-listening",
                          "--seconds",
                          "1.5",
                          "--chunks",
                          "9",
                          "--wav",
                          "a.wav",
                          "--json",
                          "-",
                          "--quiet",
                          "--play",
                          "pulse:second_sink"};
    projector::CommandLine commandLine;
    std::string strError;
    ASSERT_TRUE(projector::ParseCommandLine(static_cast<int>(std::size(argv)), argv, commandLine, strError))
        << strError;
    const Options& o = commandLine.options;
    EXPECT_EQ(o.strAddress, "127.0.0.2");
    EXPECT_EQ(o.nPort, 5000);
    EXPECT_EQ(o.nVersion, projector::kNoVersion);
    EXPECT_EQ(o.nVersionDelayMs, 2000u);
    // A number after --ack sets two options at once: the mode and how many chunks go to one
    // acknowledgement.
    EXPECT_EQ(o.ackMode, AckMode::kEveryNth);
    EXPECT_EQ(o.nAckEvery, 3u);
    EXPECT_EQ(o.nAckDelayMs, 40u);
    EXPECT_EQ(o.nCloseAfterChunks, 5u);
    EXPECT_EQ(o.nPauseAfterChunks, 2u);
    EXPECT_EQ(o.nPauseMs, 700u);
    EXPECT_EQ(o.nFaultConnections, 1u);
    EXPECT_EQ(o.nStrayBytes, 4u);
    EXPECT_EQ(o.nRefuseAfterConnections, 2);
    EXPECT_EQ(o.refuseMode, projector::RefuseMode::kStopListening);
    // Seconds may have a fraction and are stored as whole milliseconds: 1.5 becomes 1500.
    EXPECT_EQ(o.nRunMs, 1500u);
    EXPECT_EQ(o.nRunChunks, 9u);
    EXPECT_EQ(o.strWavPath, "a.wav");
    EXPECT_EQ(o.strJsonPath, "-");
    EXPECT_TRUE(commandLine.bQuiet);
    EXPECT_TRUE(o.bPlay);
    EXPECT_EQ(o.strPlayDevice, "pulse:second_sink");

    // --play takes its device only when one follows.
    struct PlayCase {
        std::vector<const char*> vecArgs;
        const char* szDevice;
    };
    // A following word that starts with a dash is the next switch and not a device, so --quiet
    // leaves the device empty. After the equals sign the whole rest is taken, colons included.
    const PlayCase playCases[] = {{{"--play"}, ""},
                                  {{"--play", "--quiet"}, ""},
                                  {{"--play=alsa:hw:0"}, "alsa:hw:0"},
                                  {{"--play", "sink"}, "sink"}};
    for (const PlayCase& c : playCases) {
        // The first entry stands for the program name, as in main(), and is not read as an
        // argument.
        std::vector<const char*> vecArgv = {"velmorin-projector"};
        vecArgv.insert(vecArgv.end(), c.vecArgs.begin(), c.vecArgs.end());
        projector::CommandLine play;
        ASSERT_TRUE(projector::ParseCommandLine(static_cast<int>(vecArgv.size()), vecArgv.data(), play, strError));
        EXPECT_TRUE(play.options.bPlay);
        EXPECT_EQ(play.options.strPlayDevice, c.szDevice);
    }
}

TEST(ProjectorCommandLine, ShortSwitchesBundleAndThePortDefaultsToTheHosts) {
    struct Case {
        std::vector<const char*> vecArgs;
        bool bQuiet, bVerbose, bHelp, bVersion;
    };
    // One dash may carry several letters, and case matters: -v asks for verbose output and -V for
    // the version.
    const Case cases[] = {
        {{}, false, false, false, false},         {{"-qv"}, true, true, false, false},
        {{"-q", "-v"}, true, true, false, false}, {{"-V"}, false, false, false, true},
        {{"-h"}, false, false, true, false},
    };
    for (const Case& c : cases) {
        std::vector<const char*> vecArgv = {"velmorin-projector"};
        vecArgv.insert(vecArgv.end(), c.vecArgs.begin(), c.vecArgs.end());
        projector::CommandLine commandLine;
        std::string strError;
        ASSERT_TRUE(
            projector::ParseCommandLine(static_cast<int>(vecArgv.size()), vecArgv.data(), commandLine, strError))
            << strError;
        EXPECT_EQ(commandLine.bQuiet, c.bQuiet);
        EXPECT_EQ(commandLine.bVerbose, c.bVerbose);
        EXPECT_EQ(commandLine.bHelp, c.bHelp);
        EXPECT_EQ(commandLine.bVersion, c.bVersion);
        // No case names a port, so this is the default.
        EXPECT_EQ(commandLine.options.nPort, 5000);
    }
    // What a listen address that is not IPv4 is, in its own words.
    const std::pair<const char*, const char*> addresses[] = {{"::1", "is an IPv6 address"},
                                                             {"localhost", "is a host name"},
                                                             {"1.2.3.256", "is not a dotted-decimal IPv4 address"},
                                                             {"http://x", "is not an IPv4 address"}};
    // Each text is refused with a reason that fits it. The third looks like an IPv4 address, but
    // 256 does not fit into one byte.
    for (const auto& [szAddress, szSays] : addresses) {
        const char* argv[] = {"velmorin-projector", "--address", szAddress};
        projector::CommandLine commandLine;
        std::string strError;
        EXPECT_FALSE(projector::ParseCommandLine(3, argv, commandLine, strError));
        EXPECT_NE(strError.find(szSays), std::string::npos) << szAddress << ": " << strError;
    }
}

// The statistics' JSON keeps UTF-8 texts whole (a sink named in another language).
TEST(ProjectorJson, TextsKeepUtf8AndStayValidJson) {
    EXPECT_EQ(projector::JsonString("Lautsprecher Büro “2”"), "\"Lautsprecher Büro “2”\"");
    // Quote, backslash and line break each get a backslash, so the text cannot end the JSON string
    // early or split the line.
    EXPECT_EQ(projector::JsonString("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
    // A lone 0xE9 is not valid UTF-8. It is replaced by EF BF BD, the replacement character
    // U+FFFD, so the output stays valid.
    EXPECT_EQ(projector::JsonString("caf\xE9"), "\"caf\xEF\xBF\xBD\"");
}

TEST(ProjectorCommandLine, BadFlagsGiveOneLineErrors) {
    // Covers unknown switches, a value where none belongs, missing, malformed and out-of-range
    // values, a stray word, and one path given for both output files.
    const std::vector<std::vector<const char*>> cases = {
        {"--bogus"},
        {"-x"},
        {"--quiet=yes"},
        {"--port"},
        {"--port", "70000"},
        {"--port", "-1"},
        {"--server-version", "old"},
        {"--ack", "0"},
        {"--ack", "sometimes"},
        {"--seconds", "0"},
        {"--seconds", "soon"},
        {"--refuse-mode", "maybe"},
        {"--address", "localhost"},
        {"--address", "1.2.3.256"},
        {"stray"},
        {"--stray-bytes", "70000"},
        {"--wav", "x", "--json", "x"},
    };
    for (const auto& args : cases) {
        std::vector<const char*> argv = {"velmorin-projector"};
        argv.insert(argv.end(), args.begin(), args.end());
        SCOPED_TRACE(args.front());
        projector::CommandLine commandLine;
        std::string strError;
        EXPECT_FALSE(projector::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), commandLine, strError));
        EXPECT_FALSE(strError.empty());
        // The tool reports an error as a single line, so the text must not bring a line break of
        // its own.
        EXPECT_EQ(strError.find('\n'), std::string::npos);
    }
}

TEST(ProjectorCommandLine, ToolDocumentsEverySwitchAndRejectsBadOnes) {
    // The child's error stream is joined to its captured output, so strOutput holds the help text
    // as well as the error message.
    const ChildProcess::Streams both(ChildProcess::kNull, ChildProcess::kCapture, ChildProcess::kAsStdout);
    const ProgramResult help = RunProgram({VELMORIN_PROJECTOR_PATH, "--help"}, both);
    ASSERT_EQ(help.nExitCode, 0);
    const std::string& strHelp = help.strOutput;
    // "--ack " has a space at the end, or the entry for --ack-delay would satisfy it. USR1 is no
    // switch but the signal, which the help must mention too.
    for (const char* szFlag :
         {"--address",     "--port",         "--server-version", "--version-delay", "--ack ",
          "--ack-delay",   "--close-after",  "--pause-after",    "--pause-ms",      "--fault-connections",
          "--stray-bytes", "--refuse-after", "--refuse-mode",    "--trickle",       "--read-rate",
          "--never-read",  "--stray-stream", "--restart-every",  "--restart-down",  "--restart-count",
          "USR1",          "--seconds",      "--chunks",         "--wav",           "--play",
          "--json",        "--quiet",        "--help",           "--version"}) {
        EXPECT_NE(strHelp.find(szFlag), std::string::npos) << szFlag;
    }
    const ProgramResult bad = RunProgram({VELMORIN_PROJECTOR_PATH, "--no-such-flag"}, both);
    EXPECT_NE(bad.nExitCode, 0);
    // Only the first line is compared, so further output would not matter. Without a line break,
    // find() gives npos and the whole text is taken.
    EXPECT_EQ(bad.strOutput.substr(0, bad.strOutput.find('\n')),
              "velmorin-projector: unknown option '--no-such-flag' (see --help)");
}

}  // namespace
