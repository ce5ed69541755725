// Protects AudioLink against the in-process projector emulator: the version wait and its two outcomes, the chunk form
// that follows, and the PCM arriving exactly.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "projector/ProjectorEmulator.h"
#include "support/AudioLinkProbe.h"
#include "support/WaitUntil.h"

namespace {

using projector::ChunkForm;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kWaitMs = 5000;

std::string Audio(size_t nBytes, unsigned nSeed) {
    std::string strAudio(nBytes, '\0');
    uint32_t nState = nSeed * 2654435761u + 1;
    for (char& c : strAudio) {
        nState = nState * 1103515245u + 12345u;
        c = static_cast<char>(nState >> 16);
    }
    return strAudio;
}

class AudioLinkEmulatorTest : public ::testing::Test {
protected:
    // Starts an emulator reporting this version (projector::kNoVersion: none) and connects the link to it.
    projector::ProjectorEmulator& StartAndConnect(int32_t nVersion) {
        projector::Options options;
        options.nVersion = nVersion;
        emulators.push_back(std::make_unique<projector::ProjectorEmulator>(options));
        const int32_t nPort = emulators.back()->Start();
        EXPECT_GT(nPort, 0) << emulators.back()->StartError();
        EXPECT_EQ(link.ConnectTo(static_cast<uint16_t>(nPort)), 0);
        return *emulators.back();
    }
    // Milliseconds SendStreamFormat took; it must succeed.
    int64_t TimedAnnouncement() {
        const auto start = Clock::now();
        EXPECT_EQ(link.SendStreamFormat(44100, 2, 16), 0);
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    }
    // Sends the buffers (each must go out) and returns their bytes in order.
    std::string SendAll(const std::vector<size_t>& vecSizes) {
        std::string strSent;
        for (size_t nSize : vecSizes) {
            const std::string strAudio = Audio(nSize, static_cast<unsigned>(strSent.size() + 1));
            EXPECT_EQ(link.SendAudioChunk(static_cast<uint32_t>(nSize), strAudio.data()), 0) << nSize;
            strSent += strAudio;
        }
        return strSent;
    }
    // The emulator got exactly these bytes, all chunks in this form, numbered without gaps.
    void ExpectReceived(projector::ProjectorEmulator& emulator, const std::string& strSent, ChunkForm form,
                        uint64_t nChunks) {
        ASSERT_TRUE(emulator.WaitForBytes(strSent.size(), kWaitMs));
        const std::vector<uint8_t> vecPcm = emulator.ReceivedPcm();
        EXPECT_TRUE(std::string(vecPcm.begin(), vecPcm.end()) == strSent);
        const projector::ProjectorStats stats = emulator.Snapshot();
        for (size_t i = 0; i < projector::kChunkFormCount; ++i) {
            EXPECT_EQ(stats.totals.anForms[i], i == static_cast<size_t>(form) ? nChunks : 0u)
                << projector::ChunkFormName(static_cast<ChunkForm>(i));
        }
        EXPECT_EQ(stats.totals.nGaps, 0u);
        EXPECT_EQ(stats.totals.nProblems, 0u) << (stats.vecProblems.empty() ? "" : stats.vecProblems[0]);
    }

    std::vector<std::unique_ptr<projector::ProjectorEmulator>> emulators;  // outlive the link's connection
    AudioLinkProbe link;
};

TEST_F(AudioLinkEmulatorTest, ReportedVersionKeepsThePrefixAndTheCode) {
    projector::ProjectorEmulator& emulator = StartAndConnect(4096);
    EXPECT_LT(TimedAnnouncement(), 1000);
    EXPECT_EQ(link.ServerVer(), 4096);
    EXPECT_EQ(link.CmdPrefix(), "Velmorin");

    const std::string strSent = SendAll({22050, 65537, 4096, 131072});
    ExpectReceived(emulator, strSent, ChunkForm::kPrefixCode, 6);
    EXPECT_TRUE(WaitUntil([&] { return link.AckSeq() == 6; }));  // the acknowledgements are read too
    link.CloseConnect();
}

TEST_F(AudioLinkEmulatorTest, NoVersionEndsTheWaitAfterAboutOneAndAHalfSecondsAndChunksGoBare) {
    projector::ProjectorEmulator& emulator = StartAndConnect(projector::kNoVersion);
    const int64_t nMs = TimedAnnouncement();
    EXPECT_GE(nMs, 1400);
    EXPECT_LT(nMs, 10000);
    EXPECT_EQ(link.ServerVer(), 0);
    EXPECT_EQ(link.CmdPrefix(), "");

    const std::string strSent = SendAll({1000, 70000});
    ExpectReceived(emulator, strSent, ChunkForm::kBare, 3);
    // Acknowledgements without a prefix are read with the emptied prefix.
    EXPECT_TRUE(WaitUntil([&] { return link.AckSeq() == 3; }));
    link.CloseConnect();
}

TEST_F(AudioLinkEmulatorTest, SecondAnnouncementAfterAVersionReturnsAtOnceEvenOnANewConnection) {
    projector::ProjectorEmulator& first = StartAndConnect(4096);
    TimedAnnouncement();
    ASSERT_EQ(link.ServerVer(), 4096);
    const std::string strFirst = SendAll({5000});
    ExpectReceived(first, strFirst, ChunkForm::kPrefixCode, 1);
    ASSERT_TRUE(WaitUntil([&] { return link.AckSeq() == 1; }));
    link.CloseConnect();

    // This projector never reports a version: the one recorded before stays in force.
    projector::ProjectorEmulator& second = StartAndConnect(projector::kNoVersion);
    EXPECT_LT(TimedAnnouncement(), 1000);
    EXPECT_EQ(link.CmdPrefix(), "Velmorin");
    EXPECT_EQ(link.AckSeq(), 0u);
    EXPECT_EQ(link.SendSeq(), 0u);
    const std::string strSecond = SendAll({5000});
    ExpectReceived(second, strSecond, ChunkForm::kPrefixCode, 1);
    const projector::ProjectorStats stats = second.Snapshot();
    ASSERT_NE(stats.Connection(1), nullptr);
    EXPECT_EQ(stats.Connection(1)->nFirstSequence, 1u);
    link.CloseConnect();
}

}  // namespace
