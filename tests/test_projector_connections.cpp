// Protects the emulator against peers that would hold it or fill its disk: the
// newest connection is the one served (a new one replaces the one served), a
// connection that sends nothing is closed after the silence limit, and --wav
// writes at most kMaxWavFiles files, never through a link planted at its path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/EmulatorTest.h"

namespace {

using namespace projector_test;
using projector::Options;
using projector::ProjectorEmulator;

// Each test starts an emulator, lets peers connect and announce a stream format, and then compares
// what the peers see on the wire with what the emulator's statistics or files record.
class ProjectorConnectionsTest : public EmulatorTest {};

TEST_F(ProjectorConnectionsTest, NewerConnectionReplacesTheOneServed) {
    const uint16_t nPort = Start(Options());
    auto pFirst = Announced(nPort);
    // The version frame shows that the first connection was being served before the second one
    // arrives.
    EXPECT_EQ(pFirst->Read(43), VersionFrame(true, 4096));
    auto pSecond = Announced(nPort);
    EXPECT_TRUE(pFirst->SeesClose()) << "the older connection stays served";
    EXPECT_EQ(pSecond->Read(43), VersionFrame(true, 4096)) << "the newer connection is not served";
    ASSERT_TRUE(pSecond->Send(Chunk(projector::ChunkForm::kPrefixCode, 1, Audio(400, 1))));
    ASSERT_TRUE(m_pEmulator->WaitForChunks(1, kWaitMs));
    const projector::ProjectorStats stats = Stats();
    // An ended connection stays in the list in order of arrival, so index 0 is the replaced one.
    ASSERT_EQ(stats.vecConnections.size(), 2u);
    EXPECT_EQ(stats.vecConnections[0].strEnd, "replaced by a newer connection");
    EXPECT_TRUE(stats.vecConnections[1].bOpen);
}

TEST_F(ProjectorConnectionsTest, SilentConnectionIsClosedOneThatSendsIsKept) {
    Options options;
    options.nSilentCloseMs = 300;
    const uint16_t nPort = Start(options);
    {
        auto pSilent = Announced(nPort);
        EXPECT_EQ(pSilent->Read(43), VersionFrame(true, 4096));
        EXPECT_TRUE(pSilent->SeesClose()) << "a silent connection holds the emulator";
        ASSERT_TRUE(m_pEmulator->WaitForClosed(1, kWaitMs));
        EXPECT_EQ(Stats().vecConnections.at(0).strEnd, "silent for 300 ms");
    }
    auto pTalking = Announced(nPort);
    EXPECT_EQ(pTalking->Read(43), VersionFrame(true, 4096));
    // Four times the limit, a chunk every half of it.
    for (uint32_t nSequence = 1; nSequence <= 8; ++nSequence) {
        ASSERT_TRUE(pTalking->Send(Chunk(projector::ChunkForm::kPrefixCode, nSequence, Audio(400, nSequence))));
        ASSERT_TRUE(m_pEmulator->WaitForChunks(nSequence, kWaitMs));
        // A limit counted from the start of the connection, not from the last data, would close
        // this one after about two pauses.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    EXPECT_TRUE(Stats().vecConnections.at(1).bOpen);
}

TEST_F(ProjectorConnectionsTest, WavFilesAreCappedAtTheLimit) {
    Options options;
    options.strWavPath = m_dir.File("out.wav");
    const uint16_t nPort = Start(options);
    constexpr uint32_t kFormats = ProjectorEmulator::kMaxWavFiles + 8;
    for (uint32_t i = 0; i < kFormats; ++i) {
        SCOPED_TRACE(i);
        // Each rate differs (8000, 8001 and so on), so each connection asks for a file of its own;
        // with one shared format the audio would go on in the same file.
        auto pClient = Announced(nPort, Announcement(8000 + i, 2, 16));
        ASSERT_EQ(pClient->Read(43), VersionFrame(true, 4096));
        ASSERT_TRUE(pClient->Send(Chunk(projector::ChunkForm::kPrefixCode, 1, Audio(400, i))));
        // The count runs over all connections. Without this wait the next connection could replace
        // this one before its chunk was taken.
        ASSERT_TRUE(m_pEmulator->WaitForChunks(i + 1, kWaitMs));
    }
    m_pEmulator->Stop();
    EXPECT_EQ(Stats().vecWavFiles.size(), ProjectorEmulator::kMaxWavFiles);
    // The directory is counted as well, so a file that was written but left out of the statistics
    // would show.
    size_t nFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path())) nFiles += entry.is_regular_file();
    EXPECT_EQ(nFiles, ProjectorEmulator::kMaxWavFiles);
}

TEST_F(ProjectorConnectionsTest, WavPathThatIsALinkIsRefused) {
    const std::string strTarget = m_dir.File("elsewhere.txt");
    std::ofstream(strTarget) << "keep\n";
    std::filesystem::create_symlink(strTarget, m_dir.File("out.wav"));
    Options options;
    options.strWavPath = m_dir.File("out.wav");
    // A local emulator is used because the failing result of Start() is itself what is checked.
    ProjectorEmulator emulator(options);
    EXPECT_EQ(emulator.Start(), -1);
    EXPECT_NE(emulator.StartError().find("out.wav"), std::string::npos) << emulator.StartError();
    // The text must survive unchanged: opening the link for writing would have emptied its target.
    std::ifstream in(strTarget);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep\n");
}

}  // namespace
