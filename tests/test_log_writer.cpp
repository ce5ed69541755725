// Protects the log line format, level filtering, source locations and Open modes.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "diag/LogWriter.h"
#include "support/LogCapture.h"
#include "support/TextPattern.h"

namespace {

std::string ReadFile(const std::string& strPath) {
    std::ifstream in(strPath);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(LogWriter, LinePrefixHasExactTimeAndLabelLayout) {
    TempDir dir;
    FILE* pFile = std::fopen(dir.File("prefix").c_str(), "w");
    ASSERT_NE(pFile, nullptr);
    LogWriter::WriteLinePrefix(pFile, platform::LocalTime{9, 5, 3, 42}, LOG_INFO);
    LogWriter::WriteLinePrefix(pFile, platform::LocalTime{23, 59, 59, 999}, LOG_NOTICE);
    LogWriter::WriteLinePrefix(pFile, platform::LocalTime{0, 0, 0, 0}, 250);
    std::fclose(pFile);
    EXPECT_EQ(ReadFile(dir.File("prefix")), "09:05:03.042 INFO  | 23:59:59.999 NOTICE| 00:00:00.000 UNKNOWN| ");
}

TEST(LogWriter, LabelsOfEveryLevel) {
    const std::pair<int, const char*> cases[] = {
        {LOG_FATAL, "FATAL "}, {LOG_ALERT, "ALERT "},  {LOG_CRIT, "CRIT  "}, {LOG_ERROR, "ERROR "},
        {LOG_WARN, "WARN  "},  {LOG_NOTICE, "NOTICE"}, {LOG_INFO, "INFO  "}, {LOG_DEBUG, "DEBUG "},
        {250, "UNKNOWN"},      {-5, "UNKNOWN"},        {800, "UNKNOWN"},
    };
    for (const auto& [nLevel, szLabel] : cases) EXPECT_STREQ(LogLevelLabel(nLevel), szLabel) << nLevel;
}

TEST(LogWriter, WholeLineCarriesMessageAndBaseNameLocation) {
    LogCapture log;
    LogPrint(&log.Writer(), "D:\\src\\net\\link_src", 33, LOG_INFO, "======== Begin %s Log ========", "Velmorin");
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(MatchesPattern(lines[0], "##:##:##.### INFO  | ======== Begin Velmorin Log ======== [link_src:33]"))
        << lines[0];
}

TEST(LogWriter, LocationFollowsBackslashRuleOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"D:\\src\\net\\link_src", "[link_src:33]"},          {"link_src", "[link_src:33]"},
        {"src/net/link_src", "[src/net/link_src:33]"},        {"D:\\src\\", "[:33]"},
        {"D:\\src\\100%_sure%d.cpp", "[100%_sure%d.cpp:33]"},
    };
    for (const auto& [szPath, szLocation] : cases) {
        LogCapture log;
        LogPrint(&log.Writer(), szPath, 33, LOG_INFO, "value %d", 7);
        auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u) << szPath;
        EXPECT_EQ(LogCapture::Message(lines[0]), std::string("value 7 ") + szLocation) << szPath;
    }
}

TEST(LogWriter, MaxLevelFiltersByNumber) {
    struct Case {
        int nMaxLevel;
        int nLevel;
        bool bWritten;
    };
    const Case cases[] = {
        {500, LOG_NOTICE, true}, {500, LOG_INFO, false}, {700, LOG_FATAL, true}, {700, LOG_DEBUG, true},
        {700, 800, false},       {700, -5, true},        {700, 250, true},
    };
    for (const Case& c : cases) {
        LogCapture log(c.nMaxLevel);
        LogPrint(&log.Writer(), "f", 1, c.nLevel, "m");
        LogPrintPlain(&log.Writer(), c.nLevel, "p");
        EXPECT_EQ(log.Lines().size(), c.bWritten ? 2u : 0u) << c.nMaxLevel << " " << c.nLevel;
    }
}

TEST(LogWriter, PlainLineHasNoLocation) {
    LogCapture log;
    LogPrintPlain(&log.Writer(), LOG_ERROR, "ErrorCode=%d -> %s", -1, "text");
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(LogCapture::Message(lines[0]), "ErrorCode=-1 -> text");
    EXPECT_NE(lines[0].find(" ERROR | "), std::string::npos);
}

TEST(LogWriter, NeverOpenedOrFailedWriterWritesNothing) {
    LogWriter idle;
    LogPrint(&idle, "f", 1, LOG_FATAL, "dropped");
    EXPECT_EQ(idle.GetOutputRoutine(), nullptr);

    TempDir dir;
    LogWriter failed;
    EXPECT_EQ(failed.Open(dir.File("missing/dir/x.log").c_str(), LOG_DEBUG, true), -10);
    EXPECT_EQ(failed.GetOutputRoutine(), nullptr);
    EXPECT_EQ(failed.GetMaxLevel(), LOG_DEBUG);
    LogPrint(&failed, "f", 1, LOG_FATAL, "dropped");
}

TEST(LogWriter, OpenModesAppendOrTruncate) {
    TempDir dir;
    const std::string strPath = dir.File("modes.log");
    {
        LogWriter writer;
        ASSERT_EQ(writer.Open(strPath.c_str(), LOG_DEBUG, true), 0);
        LogPrintPlain(&writer, LOG_INFO, "one");
        ASSERT_EQ(writer.Open(strPath.c_str(), LOG_DEBUG, true), 0);
        LogPrintPlain(&writer, LOG_INFO, "two");
    }
    std::string strText = ReadFile(strPath);
    EXPECT_NE(strText.find("| one\n"), std::string::npos);
    EXPECT_NE(strText.find("| two\n"), std::string::npos);
    {
        LogWriter writer;
        ASSERT_EQ(writer.Open(strPath.c_str(), LOG_DEBUG, false), 0);
    }
    EXPECT_EQ(ReadFile(strPath), "");
}

TEST(LogWriter, NullPathWritesSameLayoutToStandardError) {
    LogWriter writer;
    ASSERT_EQ(writer.Open(nullptr, LOG_DEBUG, true), 0);
    testing::internal::CaptureStderr();
    LogPrint(&writer, "a\\b\\link_src", 33, LOG_NOTICE, "hello");
    std::string strErr = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(MatchesPattern(strErr, "##:##:##.### NOTICE| hello [link_src:33]\n")) << strErr;
}

TEST(LogWriter, ConcurrentWritersProduceWholeLinesOnly) {
    LogCapture log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 10; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 200; ++i) LogPrint(&log.Writer(), "f", t, LOG_INFO, "thread %d line %d end", t, i);
        });
    }
    for (auto& thread : threads) thread.join();
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2000u);
    std::set<std::string> seen;
    for (const std::string& line : lines) {
        ASSERT_TRUE(MatchesPattern(line, "##:##:##.### INFO  | thread # line + end [f:#]")) << line;
        const size_t nThread = line.find("thread ");
        seen.insert(line.substr(nThread, line.find(" end") - nThread));
    }
    EXPECT_EQ(seen.size(), 2000u);
}

}  // namespace

namespace {

// The pattern the log tests match lines with must reject what differs.
TEST(TextPattern, MatchesOnlyTheWholeText) {
    const struct {
        const char* szText;
        const char* szPattern;
        bool bMatch;
    } cases[] = {
        {"12:34:56.789 INFO  | x [a.cpp:10]", "##:##:##.### INFO  | x [a.cpp:+]", true},
        {"12:34:56.78 INFO  | x [a.cpp:10]", "##:##:##.### INFO  | x [a.cpp:+]", false},
        {"12:34:56.789 INFO  | x [a.cpp:]", "##:##:##.### INFO  | x [a.cpp:+]", false},
        {"12:34:56.789 INFO  | x [a.cpp:10] more", "##:##:##.### INFO  | x [a.cpp:+]", false},
        {"E -> text\nwith a break [a.cpp:7]", "E -> * [a.cpp:+]", true},
        {"E -> [a.cpp:7]", "E -> * [a.cpp:+]", false},
        {"Dec  4 2026", "??? ?# ####", true},
    };
    for (const auto& c : cases) EXPECT_EQ(MatchesPattern(c.szText, c.szPattern), c.bMatch) << c.szText;
}

}  // namespace
