// Protects AudioLink's Velmorin.log rule: never created, appended to when present, with the begin, build and end lines
// in the line format, and no thread of the link writing after the end line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio_link/AudioLink.h"
#include "support/LogCapture.h"
#include "support/LoopbackPeer.h"
#include "support/TextPattern.h"
#include "support/WaitUntil.h"

namespace {

namespace fs = std::filesystem;

// The pattern of an INFO line of AudioLink.cpp (support/TextPattern.h).
std::string InfoLine(const std::string& strMessage) {
    return "##:##:##.### INFO  | " + strMessage + " [AudioLink.cpp:+]";
}

std::vector<std::string> ReadLines(const std::string& strPath) {
    std::vector<std::string> vecLines;
    std::ifstream in(strPath);
    for (std::string strLine; std::getline(in, strLine);) vecLines.push_back(strLine);
    return vecLines;
}

// Runs each case in a fresh directory of its own as the current directory.
class AudioLinkLogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous = fs::current_path();
        fs::current_path(m_dir.Path());
    }
    void TearDown() override { fs::current_path(m_previous); }

    std::string LogPath() const { return m_dir.File("Velmorin.log"); }
    void CreateLog(const std::string& strContent) { std::ofstream(LogPath(), std::ios::binary) << strContent; }

    TempDir m_dir;
    fs::path m_previous;
};

TEST_F(AudioLinkLogFileTest, WithoutTheFileNothingIsCreatedOrWritten) {
    {
        AudioLink link;
        EXPECT_LT(link.SendAudioChunk(10, "0123456789"), 0);  // an ERROR the log would carry
    }
    EXPECT_TRUE(fs::is_empty(m_dir.Path()));
}

TEST_F(AudioLinkLogFileTest, PresentFileGetsBeginBuildAndEndLinesAppended) {
    for (const std::string strEarlier : {"", "12:00:00.000 INFO  | an earlier run\n"}) {
        SCOPED_TRACE(strEarlier.empty() ? "empty file" : "file with a line");
        CreateLog(strEarlier);
        { AudioLink link; }
        std::vector<std::string> vecLines = ReadLines(LogPath());
        if (!strEarlier.empty()) {
            ASSERT_FALSE(vecLines.empty());
            EXPECT_EQ(vecLines.front() + "\n", strEarlier);
            vecLines.erase(vecLines.begin());
        }
        ASSERT_GE(vecLines.size(), 3u);
        EXPECT_TRUE(MatchesPattern(vecLines[0], InfoLine("======== Begin Velmorin Log ========"))) << vecLines[0];
        EXPECT_TRUE(MatchesPattern(vecLines[1], InfoLine("This program is compiled on ??? ?# #### ##:##:##")))
            << vecLines[1];
        EXPECT_TRUE(MatchesPattern(vecLines.back(), InfoLine("======== End Velmorin Log ========"))) << vecLines.back();
        fs::remove(LogPath());
    }
}

// The end line comes after everything the link's threads write: destroying a
// connected link stops and joins them before the log is closed and freed.
TEST_F(AudioLinkLogFileTest, DestroyingAConnectedLinkEndsItsThreadsBeforeTheEndLine) {
    CreateLog("");
    LoopbackPeer peer;
    {
        AudioLink link;
        std::vector<uint16_t> vecPort{peer.Port()};
        ASSERT_EQ(link.OpenConnect("127.0.0.1", vecPort, false, 5), 0);
        ASSERT_TRUE(peer.Accept());
        ASSERT_TRUE(peer.Write("Velmorin" + Bytes({0x10, 0x00, 0x00, 0x00, 0x07})));
        ASSERT_TRUE(WaitUntil([&] {
            for (const std::string& strLine : ReadLines(LogPath())) {
                if (strLine.find("OnRecvChunkAck 7 ") != std::string::npos) return true;
            }
            return false;
        }));
    }
    const std::vector<std::string> vecLines = ReadLines(LogPath());
    ASSERT_FALSE(vecLines.empty());
    EXPECT_TRUE(MatchesPattern(vecLines.back(), InfoLine("======== End Velmorin Log ========"))) << vecLines.back();
    size_t nDispatcherEnd = 0;
    for (const std::string& strLine : vecLines) {
        if (strLine.find("| DispatcherThread end ") != std::string::npos) ++nDispatcherEnd;
    }
    EXPECT_EQ(nDispatcherEnd, 1u);
}

}  // namespace
