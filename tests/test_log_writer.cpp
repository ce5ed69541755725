// Protects the log line format, level filtering, source locations, Open modes
// and the growth cap of one run.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "diag/LogWriter.h"
#include "support/LogCapture.h"
#include "support/TextPattern.h"

namespace {

// Writes lines through LogPrint, LogPrintPlain and a LogWriter, then compares the resulting text
// with exact strings or digit patterns. Most tests log through a LogCapture, which hands out a
// writer and returns the lines written; the tests of Open use a bare LogWriter on a file in a
// TempDir, read back here once the writer has gone out of scope. The last test turns to
// MatchesPattern itself, because the checks of lines that carry a running clock rest on it.
std::string ReadFile(const std::string& strPath) {
    std::ifstream in(strPath);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The field widths are minimums: 100 and 1000 print in full, and -1 already fills two places.
// Out-of-range times therefore lengthen the prefix instead of being cut.
TEST(LogWriter, LinePrefixHasExactTimeAndLabelLayout) {
    const std::pair<platform::LocalTime, const char*> cases[] = {
        {{9, 5, 3, 42}, "09:05:03.042 INFO  | "},
        {{23, 59, 59, 999}, "23:59:59.999 NOTICE| "},
        {{0, 0, 0, 0}, "00:00:00.000 UNKNOWN| "},
        {{-1, 100, 7, 1000}, "-1:100:07.1000 INFO  | "},  // as the conversions print numbers no clock gives
    };
    // Runs parallel to cases, index by index. 250 is no named level, so the third prefix carries
    // UNKNOWN, whose seven letters push the bar one place to the right.
    const int32_t levels[] = {LOG_INFO, LOG_NOTICE, 250, LOG_INFO};
    for (size_t i = 0; i < std::size(cases); ++i) {
        char prefix[LogWriter::kMaxPrefixBytes];
        const size_t nLength = LogWriter::FormatLinePrefix(prefix, cases[i].first, levels[i]);
        // Takes exactly the returned length, so a count that is off by one fails even if the text
        // in the buffer is right.
        EXPECT_EQ(std::string(prefix, nLength), cases[i].second);
    }
}

TEST(LogWriter, LabelsOfEveryLevel) {
    // Named levels are padded to six characters so that the bars line up. A number between or
    // outside the names gets UNKNOWN and is not rounded to a neighbour.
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

// A line longer than the writer's buffer is written in parts, with the same text.
TEST(LogWriter, LinesAroundTheBufferSizeAreWhole) {
    // With the short path a line has 21 characters of prefix, one of "!" and 15 of location, 37 in
    // all. A message of kLineBytes - 40 thus just fits with its newline, while the longer ones,
    // and the long path with any message, do not.
    for (const size_t nMessage : {size_t{10}, LogWriter::kLineBytes - 40, LogWriter::kLineBytes, size_t{5000}}) {
        for (const size_t nPath : {size_t{8}, LogWriter::kLineBytes}) {
            const std::string strMessage(nMessage, 'm');
            // The path ends in a percent sign, so it would spoil the line if it were ever used as
            // part of the format.
            const std::string strPath = std::string(nPath - 1, 'p') + "%";
            LogCapture log;
            LogPrint(&log.Writer(), strPath.c_str(), -12, LOG_INFO, "%s%s", strMessage.c_str(), "!");
            LogPrintPlain(&log.Writer(), LOG_ERROR, "%s", strMessage.c_str());
            auto lines = log.Lines();
            ASSERT_EQ(lines.size(), 2u) << nMessage << " " << nPath;
            EXPECT_EQ(LogCapture::Message(lines[0]), strMessage + "! [" + strPath + ":-12]");
            EXPECT_EQ(LogCapture::Message(lines[1]), strMessage);
            EXPECT_TRUE(MatchesPattern(lines[0].substr(0, 21), "##:##:##.### INFO  | ")) << lines[0].substr(0, 21);
        }
    }
}

TEST(LogWriter, LocationFollowsBackslashRuleOnly) {
    // The name starts after the last backslash. Forward slashes stay, a path that ends in a
    // backslash leaves an empty name, and percent signs come out as they are.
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
    // A line is written when its number is not above the maximum: 500 lets NOTICE through but not
    // INFO. Levels without a name follow the same rule, so at 700 both -5 and 250 are written and
    // 800 is not.
    const Case cases[] = {
        {500, LOG_NOTICE, true}, {500, LOG_INFO, false}, {700, LOG_FATAL, true}, {700, LOG_DEBUG, true},
        {700, 800, false},       {700, -5, true},        {700, 250, true},
    };
    for (const Case& c : cases) {
        LogCapture log(c.nMaxLevel);
        LogPrint(&log.Writer(), "f", 1, c.nLevel, "m");
        LogPrintPlain(&log.Writer(), c.nLevel, "p");
        // Two lines or none, because LogPrint and LogPrintPlain must filter alike.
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
    // The parent directory does not exist, so Open returns -10 and leaves no output routine. The
    // level is stored all the same.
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
        ASSERT_EQ(writer.Open(strPath.c_str(), LOG_DEBUG, true), -10) << "appending never creates the file";
        std::ofstream(strPath).flush();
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
    // Capturing starts after Open, so the pattern has to cover everything the single call prints,
    // its newline included.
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
        // Each # stands for one digit, which is why the thread numbers stop at 9; + takes the one
        // to three digits of the line number. Text of two threads mixed in one line would not
        // match.
        ASSERT_TRUE(MatchesPattern(line, "##:##:##.### INFO  | thread # line + end [f:#]")) << line;
        const size_t nThread = line.find("thread ");
        seen.insert(line.substr(nThread, line.find(" end") - nThread));
    }
    EXPECT_EQ(seen.size(), 2000u);
}

// One run adds at most the cap to the file, then one line that says so.
TEST(LogWriter, GrowthStopsAtTheCapWithOneFinalLine) {
    TempDir dir;
    const std::string strPath = dir.File("capped.log");
    std::ofstream(strPath) << "earlier run\n";
    constexpr uint64_t kCap = 4096;
    for (int nRun = 0; nRun < 2; ++nRun) {
        SCOPED_TRACE(nRun);
        const size_t nBefore = ReadFile(strPath).size();
        LogWriter writer;
        writer.SetGrowthCap(kCap);
        ASSERT_EQ(writer.Open(strPath.c_str(), LOG_DEBUG, true), 0);
        for (int i = 0; i < 1000; ++i) LogPrintPlain(&writer, LOG_INFO, "line %d of a long run", i);
        writer.Close();
        const std::string strText = ReadFile(strPath).substr(nBefore);
        EXPECT_LE(strText.size(), kCap + LogWriter::kLineBytes);
        EXPECT_GE(strText.size(), kCap - 64);
        const std::string strCapLine = "Log limit of 4096 bytes for this run reached: no more lines are written\n";
        EXPECT_EQ(strText.find(strCapLine), strText.size() - strCapLine.size()) << strText.substr(strText.size() - 200);
        EXPECT_TRUE(MatchesPattern(strText.substr(strText.rfind("\n", strText.size() - 2) + 1),
                                   "##:##:##.### WARN  | " + strCapLine))
            << "the cap's line has the usual layout";
    }
}

}  // namespace

namespace {

// The pattern the log tests match lines with must reject what differs.
TEST(TextPattern, MatchesOnlyTheWholeText) {
    // The rows show that # needs a digit, + at least one, ? also takes a space and * runs across a
    // line break. In the row without a message the pattern wants two spaces around the *, and the
    // text has only one.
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
