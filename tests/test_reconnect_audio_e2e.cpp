// Protects reconnects on the recording thread with real-time, bit-exact capture:
// the audio of both connections is the played audio less the one buffer whose
// send failed and, when the reconnect outlasts the other buffer, less what was
// captured while no buffer was queued (the audio after it is live, not a
// backlog); a stop during a reconnect leaves no connection and no thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "support/Emulators.h"
#include "support/HostLibrary.h"
#include "support/ListenQueueFiller.h"
#include "support/LogCapture.h"
#include "support/ProcessResources.h"
#include "support/TestAudio.h"
#include "support/VirtualSpeaker.h"
#include "support/WaitUntil.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kChannels = 2;
constexpr size_t kFrameBytes = 4;
constexpr size_t kBytesPerSecond = kRate * kFrameBytes;

// One stretch of received PCM: silent frames, then a piece of the played
// sound, then silent frames only.
struct SoundStretch {
    size_t nLeadingSilence = 0;  // bytes
    size_t nSoundAt = 0;         // offset of the piece in the sound
    size_t nBytes = 0;           // length of the piece
    size_t nTrailingSilence = 0;
};

size_t AnnouncedConnections(projector::ProjectorEmulator& emulator) {
    const projector::ProjectorStats stats = emulator.Snapshot();
    return static_cast<size_t>(std::count_if(stats.vecConnections.begin(), stats.vecConnections.end(),
                                             [](const auto& connection) { return connection.bAnnounced; }));
}

bool IsSilentFrame(const char* pFrame) { return pFrame[0] == 0 && pFrame[1] == 0 && pFrame[2] == 0 && pFrame[3] == 0; }

// The played sound has no silent frame and never repeats within its length,
// so any piece of it tells where it belongs.
bool FindSoundStretch(const uint8_t* pReceived, size_t nBytes, const std::string& strSound, SoundStretch& stretch,
                      std::string& strProblem) {
    const char* pData = reinterpret_cast<const char*>(pReceived);
    stretch = SoundStretch{};
    size_t nAt = 0;
    while (nAt + kFrameBytes <= nBytes && IsSilentFrame(pData + nAt)) nAt += kFrameBytes;
    stretch.nLeadingSilence = nAt;
    if (nAt == nBytes) {
        strProblem = "silence only";
        return false;
    }
    const size_t nNeedle = std::min<size_t>(256, nBytes - nAt);
    const auto found = std::search(strSound.begin(), strSound.end(), pData + nAt, pData + nAt + nNeedle);
    if (found == strSound.end() || static_cast<size_t>(found - strSound.begin()) % kFrameBytes != 0) {
        strProblem = "audio at byte " + std::to_string(nAt) + " is not part of the played sound";
        return false;
    }
    stretch.nSoundAt = static_cast<size_t>(found - strSound.begin());
    const size_t nComparable = std::min(nBytes - nAt, strSound.size() - stretch.nSoundAt);
    const auto mismatch = std::mismatch(pData + nAt, pData + nAt + nComparable,
                                        strSound.begin() + static_cast<std::ptrdiff_t>(stretch.nSoundAt));
    const size_t nSame = static_cast<size_t>(mismatch.first - (pData + nAt)) / kFrameBytes * kFrameBytes;
    stretch.nBytes = nSame;
    nAt += nSame;
    while (nAt + kFrameBytes <= nBytes && IsSilentFrame(pData + nAt)) nAt += kFrameBytes;
    stretch.nTrailingSilence = nAt - (stretch.nLeadingSilence + stretch.nBytes);
    if (nAt != nBytes) {
        strProblem = "the sound breaks off at sound byte " + std::to_string(stretch.nSoundAt + stretch.nBytes) +
                     " and other audio follows at received byte " + std::to_string(nAt);
        return false;
    }
    return true;
}

// The chunk message sizes a buffer is sent as: 65536 bytes at most each.
std::vector<uint32_t> MessageSizes(size_t nBufferBytes) {
    std::vector<uint32_t> vecSizes;
    for (size_t nLeft = nBufferBytes; nLeft > 0; nLeft -= vecSizes.back()) {
        vecSizes.push_back(static_cast<uint32_t>(std::min<size_t>(nLeft, 65536)));
    }
    return vecSizes;
}

// True once the received audio holds sound followed by at least nSilentBytes of silence.
bool SilenceAfterSound(const std::vector<uint8_t>& vecPcm, size_t nSilentBytes) {
    const char* pData = reinterpret_cast<const char*>(vecPcm.data());
    size_t nSilent = 0;
    for (size_t nAt = vecPcm.size() / kFrameBytes * kFrameBytes; nAt >= kFrameBytes; nAt -= kFrameBytes) {
        if (!IsSilentFrame(pData + nAt - kFrameBytes)) return nSilent >= nSilentBytes;
        nSilent += kFrameBytes;
    }
    return false;
}

// Milliseconds of the day from a log line's "hh:mm:ss.mmm" time.
long LineTimeMs(const std::string& strLine) {
    unsigned nHour = 0, nMinute = 0, nSecond = 0, nMs = 0;
    if (std::sscanf(strLine.c_str(), "%u:%u:%u.%u", &nHour, &nMinute, &nSecond, &nMs) != 4) return -1;
    return ((static_cast<long>(nHour) * 60 + nMinute) * 60 + nSecond) * 1000 + nMs;
}

// What the library's log tells about the first connection and the reconnect.
struct ReconnectLog {
    size_t nOpenConnects = 0;         // the start's and every reconnect's
    size_t nFirstAttempts = 0;        // chunk messages tried before the first reconnect
    bool bLastAttemptFailed = false;  // the last of them failed in the audio link's send
    long nReconnectConnectMs = -1;    // from the reconnect's OpenConnect to its connection
    size_t nFlowControlDrops = 0;
};

// Reads the log from byte nFrom on.
ReconnectLog ReadReconnectLog(const std::string& strPath, std::streamoff nFrom) {
    ReconnectLog log;
    long nReconnectBeganMs = -1;
    std::ifstream in(strPath);
    in.seekg(nFrom);
    for (std::string strLine; std::getline(in, strLine);) {
        const std::string strMessage = LogCapture::Message(strLine);
        unsigned nLength = 0, nSequence = 0;
        int nSocket = 0;
        if (strMessage.rfind("OpenConnect 127.0.0.1 ", 0) == 0) {
            if (++log.nOpenConnects == 2) nReconnectBeganMs = LineTimeMs(strLine);
        } else if (strMessage.rfind("OpenConnect use port#", 0) == 0) {
            if (log.nOpenConnects == 2 && log.nReconnectConnectMs < 0 && nReconnectBeganMs >= 0) {
                log.nReconnectConnectMs = (LineTimeMs(strLine) - nReconnectBeganMs + 86400000L) % 86400000L;
            }
        } else if (strMessage.rfind("SendAudioChunk drop one audio chunk", 0) == 0) {
            ++log.nFlowControlDrops;
        } else if (log.nOpenConnects == 1 && std::sscanf(strMessage.c_str(), "SendAudioChunk %u %u sock:%d", &nLength,
                                                         &nSequence, &nSocket) == 3) {
            ++log.nFirstAttempts;
            log.bLastAttemptFailed = false;
        } else if (log.nOpenConnects == 1 && strMessage.rfind("ErrorCode=", 0) == 0 &&
                   strLine.find("[AudioLink.cpp:") != std::string::npos) {
            log.bLastAttemptFailed = log.nFirstAttempts > 0;
        }
    }
    return log;
}

// The library opens its log when it is first loaded, if Velmorin.log exists in
// the current directory then, and stays loaded until the process ends; so the
// log and its folder are the process's, and each case reads what it added.
const TempDir& ProcessLogDir() {
    static const TempDir dir;
    return dir;
}

class ReconnectAudioEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_speaker.Ok()) << "the PulseAudio virtual speaker did not start";
        std::ofstream(LogPath(), std::ios::app).flush();
        m_nLogStart = static_cast<std::streamoff>(std::filesystem::file_size(LogPath()));
        const std::filesystem::path previousDir = std::filesystem::current_path();
        std::filesystem::current_path(ProcessLogDir().Path());
        m_pLibrary = std::make_unique<HostLibrary>();
        std::filesystem::current_path(previousDir);
        ASSERT_TRUE(m_pLibrary->Loaded()) << m_pLibrary->Error();
    }

    static std::string LogPath() { return ProcessLogDir().File("Velmorin.log"); }
    ReconnectLog ReadLog() const { return ReadReconnectLog(LogPath(), m_nLogStart); }
    int Start(const projector::ProjectorEmulator& emulator, size_t nBufferBytes) {
        return m_pLibrary->Start("127.0.0.1", emulator.Port(), kRate, kChannels, 16, static_cast<int>(nBufferBytes));
    }

    VirtualSpeaker m_speaker{kRate, kChannels, "s16le"};
    std::streamoff m_nLogStart = 0;
    Emulators m_emulators;
    std::unique_ptr<HostLibrary> m_pLibrary;
};

struct ReconnectCase {
    const char* szName;
    size_t nBufferBytes;
    uint32_t nCloseAfterBuffers;  // the projector closes the first connection after these
    uint32_t nSoundSeconds;
    // The reconnect's connect is held up for about a second, so the recording
    // thread waits (and pumps) in it while the device fills the other buffer.
    bool bSlowConnect;
};

void PrintTo(const ReconnectCase& c, std::ostream* pOut) { *pOut << c.szName; }

class ReconnectAudio : public ReconnectAudioEndToEnd, public testing::WithParamInterface<ReconnectCase> {};

TEST_P(ReconnectAudio, LosesTheFailedBufferAndTheBlindPeriodOnly) {
    const ReconnectCase& c = GetParam();
    const std::vector<uint32_t> vecMessageSizes = MessageSizes(c.nBufferBytes);
    const uint32_t nCloseAfterChunks = c.nCloseAfterBuffers * static_cast<uint32_t>(vecMessageSizes.size());
    const std::string strSound = MakeTestTone(c.nSoundSeconds * kRate, kChannels, kRate);

    projector::Options options;
    options.nCloseAfterChunks = nCloseAfterChunks;
    options.nFaultConnections = 1;
    options.bNewestConnectionWins = false;  // the queue filler's connections wait
    auto* pEmulator = m_emulators.Start(options);
    ASSERT_EQ(Start(*pEmulator, c.nBufferBytes), 0);
    ASSERT_TRUE(m_speaker.Play(strSound));
    if (c.bSlowConnect) {
        ListenQueueFiller filler;
        ASSERT_TRUE(pEmulator->WaitForClosed(1, 30000));
        // The emulator serves the first one; the next 17 fill its queue.
        ASSERT_TRUE(filler.Fill(pEmulator->Port(), 1));
        ASSERT_TRUE(pEmulator->WaitForConnections(2, 5000));
        ASSERT_TRUE(filler.Fill(pEmulator->Port(), 17));
        ASSERT_TRUE(WaitUntil([&] { return ReadLog().nOpenConnects >= 2; }, 10000));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const int nTimeoutMs = static_cast<int>((c.nSoundSeconds + 10) * 1000);
    ASSERT_TRUE(WaitUntil([&] { return SilenceAfterSound(pEmulator->ReceivedPcm(), c.nBufferBytes); }, nTimeoutMs));
    ASSERT_EQ(m_pLibrary->Stop(), 0);
    ASSERT_TRUE(WaitUntil([&] { return pEmulator->Snapshot().nOpenConnections == 0; }, 5000));

    // The library's connections are the announced ones (the idle ones that
    // held the queue up announce nothing).
    const projector::ProjectorStats stats = pEmulator->Snapshot();
    std::vector<const projector::ConnectionStats*> vecStreams;
    for (const projector::ConnectionStats& connection : stats.vecConnections) {
        if (connection.bAnnounced) vecStreams.push_back(&connection);
    }
    ASSERT_EQ(vecStreams.size(), 2u);
    const projector::ConnectionStats& first = *vecStreams[0];
    const projector::ConnectionStats& second = *vecStreams[1];
    for (const projector::ConnectionStats* pConnection : vecStreams) {
        EXPECT_EQ(pConnection->nSampleRate, kRate) << pConnection->nIndex;
        EXPECT_EQ(pConnection->nChannels, kChannels) << pConnection->nIndex;
        EXPECT_EQ(pConnection->nFirstSequence, 1u) << pConnection->nIndex;
        EXPECT_EQ(pConnection->nLastSequence, pConnection->nChunks) << pConnection->nIndex;
        EXPECT_EQ(pConnection->nGaps, 0u) << pConnection->nIndex;
        EXPECT_EQ(pConnection->nOutOfOrder, 0u) << pConnection->nIndex;
    }
    EXPECT_EQ(first.nChunks, nCloseAfterChunks);
    // Whole buffers only, each cut into the same messages.
    ASSERT_FALSE(stats.bChunksTruncated);
    for (const projector::ChunkRecord& record : stats.vecChunks) {
        ASSERT_EQ(record.nBytes, vecMessageSizes[(record.nSequence - 1) % vecMessageSizes.size()])
            << "connection " << record.nConnection << " chunk " << record.nSequence;
    }

    // The library tried exactly one message more than the first connection
    // got: the first of the buffer whose send failed, which made it reconnect
    // once. Flow control dropped nothing.
    const ReconnectLog log = ReadLog();
    EXPECT_EQ(log.nOpenConnects, 2u);
    EXPECT_EQ(log.nFlowControlDrops, 0u);
    EXPECT_EQ(log.nFirstAttempts, nCloseAfterChunks + 1u)
        << "chunk messages sent before the reconnect; the first connection received " << first.nChunks;
    EXPECT_TRUE(log.bLastAttemptFailed);
    if (c.bSlowConnect) {
        EXPECT_GE(log.nReconnectConnectMs, 500) << "the reconnect's connect was not held up";
    }

    // The audio: the sound runs through the first connection up to its close
    // and goes on in the second exactly one buffer later, to its end.
    const std::vector<uint8_t> vecPcm = pEmulator->ReceivedPcm();
    ASSERT_EQ(vecPcm.size(), first.nBytes + second.nBytes);
    std::string strProblem;
    SoundStretch before, during, after;
    ASSERT_TRUE(FindSoundStretch(vecPcm.data(), first.nBytes, strSound, before, strProblem))
        << "first connection: " << strProblem;
    EXPECT_EQ(before.nTrailingSilence, 0u) << "the sound was over before the projector closed the connection";
    const long long nLostAt = static_cast<long long>(before.nSoundAt + before.nBytes);
    const uint8_t* pSecond = vecPcm.data() + first.nBytes;
    size_t nLiveAt = 0;  // where the second connection's audio captured after the reconnect begins
    if (c.bSlowConnect) {
        // First the other buffer, filled during the reconnect, right after the lost one.
        ASSERT_TRUE(FindSoundStretch(pSecond, c.nBufferBytes, strSound, during, strProblem))
            << "the buffer filled during the reconnect: " << strProblem;
        EXPECT_EQ(during.nLeadingSilence, 0u);
        EXPECT_EQ(static_cast<long long>(during.nSoundAt) - nLostAt, static_cast<long long>(c.nBufferBytes));
        nLiveAt = c.nBufferBytes;
    }
    ASSERT_TRUE(FindSoundStretch(pSecond + nLiveAt, second.nBytes - nLiveAt, strSound, after, strProblem))
        << "second connection: " << strProblem;
    EXPECT_EQ(after.nLeadingSilence, 0u);
    EXPECT_EQ(after.nSoundAt + after.nBytes, strSound.size()) << "the sound did not arrive to its end";
    if (!c.bSlowConnect) {
        EXPECT_EQ(static_cast<long long>(after.nSoundAt) - nLostAt, static_cast<long long>(c.nBufferBytes))
            << "sound bytes missing between the connections; one buffer is " << c.nBufferBytes;
        return;
    }
    // Then live audio: what the device captured from the other buffer's end
    // until the recording thread queued a buffer again is left out. The lost
    // buffer ended one buffer after the first connection's last one came,
    // the other one buffer later still; the recording thread queues again as
    // soon as the projector has answered the new announcement.
    uint32_t nLastChunkMs = 0;
    for (const projector::ChunkRecord& record : stats.vecChunks) {
        if (record.nConnection == first.nIndex) nLastChunkMs = std::max(nLastChunkMs, record.nArrivalMs);
    }
    const double dBufferMs = 1000.0 * static_cast<double>(c.nBufferBytes) / kBytesPerSecond;
    const double dBlindMs = std::max(0.0, second.nVersionSentMs - (nLastChunkMs + 2 * dBufferMs));
    const double dLeftOutMs =
        1000.0 * static_cast<double>(after.nSoundAt - (during.nSoundAt + during.nBytes)) / kBytesPerSecond;
    EXPECT_NEAR(dLeftOutMs, dBlindMs, 100) << "audio left out after the buffer filled during the reconnect";
}

INSTANTIATE_TEST_SUITE_P(Connects, ReconnectAudio,
                         testing::Values(ReconnectCase{"Prompt", kBytesPerSecond / 10, 20, 5, false},
                                         // The connect is let through after about a second. The
                                         // other buffer (0.75 s, three messages) comes back while
                                         // the recording thread still waits in it; from then on no
                                         // buffer is queued until the reconnect is done.
                                         ReconnectCase{"HeldUp", kBytesPerSecond * 3 / 4, 3, 6, true}),
                         [](const testing::TestParamInfo<ReconnectCase>& param) { return param.param.szName; });

TEST_F(ReconnectAudioEndToEnd, StopDuringAHeldUpReconnectLeavesNoConnectionOrThread) {
    // The stop comes while the recording thread waits in a reconnect's connect
    // that a full accept queue at the projector holds up for about a second.
    constexpr size_t kBufferBytes = kBytesPerSecond / 4;
    projector::Options options;
    options.bNewestConnectionWins = false;  // the queue filler's connections wait
    auto* pEmulator = m_emulators.Start(options);
    const uint16_t nPort = pEmulator->Port();
    const auto NoOpenConnection = [&] { return pEmulator->Snapshot().nOpenConnections == 0; };

    // Warm up (device list, audio client), then count threads and descriptors.
    ASSERT_EQ(Start(*pEmulator, kBufferBytes), 0);
    ASSERT_TRUE(pEmulator->WaitForChunks(2, 10000));
    ASSERT_EQ(m_pLibrary->Stop(), 0);
    ASSERT_TRUE(WaitUntil(NoOpenConnection, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int nThreads = CountThreads();
    const int nDescriptors = CountDescriptors();

    for (int nRound = 0; nRound < 3; ++nRound) {
        ASSERT_EQ(Start(*pEmulator, kBufferBytes), 0) << nRound;
        ASSERT_TRUE(pEmulator->WaitForChunks(pEmulator->Snapshot().totals.nChunks + 1, 10000)) << nRound;
        // Right after a chunk, so the next buffer is a quarter second away.
        const size_t nOpenConnects = ReadLog().nOpenConnects;
        ListenQueueFiller filler;
        ASSERT_TRUE(filler.Fill(nPort, 17));  // queued behind the stream's connection
        const uint32_t nServed = pEmulator->ConnectionsServed();
        ASSERT_TRUE(pEmulator->DropConnection());
        ASSERT_TRUE(pEmulator->WaitForConnections(nServed + 1, 5000));  // it took the first of them
        ASSERT_TRUE(filler.Fill(nPort, 1));                             // the queue is full again
        ASSERT_TRUE(WaitUntil([&] { return ReadLog().nOpenConnects > nOpenConnects; }, 5000))
            << "no reconnect after the drop, round " << nRound;

        const size_t nAnnouncedBefore = AnnouncedConnections(*pEmulator);
        std::thread stopper([&] {
            const uint32_t nStopStart = platform::GetTickCount();
            EXPECT_EQ(m_pLibrary->Stop(), 0);
            EXPECT_LT(platform::MsSince(nStopStart), 1000u) << "the stop waited for the held-up connect";
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        filler.Release();
        stopper.join();

        // The stop cut the reconnect short: once the projector has worked
        // through its accept queue, nothing of the stream is connected or
        // announced, and every thread the stream had has ended.
        EXPECT_TRUE(WaitUntil(NoOpenConnection, 5000)) << nRound;
        EXPECT_TRUE(WaitForThreadCount(nThreads, 5000))
            << "round " << nRound << ": " << CountThreads() << " threads, " << nThreads << " before";
        uint32_t nSettled = pEmulator->ConnectionsServed();
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const uint32_t nNow = pEmulator->ConnectionsServed();
            if (nNow == nSettled) break;
            nSettled = nNow;
        }
        EXPECT_EQ(pEmulator->Snapshot().nOpenConnections, 0u) << nRound;
        EXPECT_EQ(AnnouncedConnections(*pEmulator), nAnnouncedBefore) << nRound;
        EXPECT_EQ(ReadLog().nOpenConnects, nOpenConnects + 1) << nRound;
    }
    EXPECT_TRUE(WaitUntil([&] { return CountDescriptors() <= nDescriptors; }, 3000))
        << CountDescriptors() << " descriptors, " << nDescriptors << " before";
}

}  // namespace
