// Protects the log file against what a planted or misbehaving file does: the
// writer appends only to an existing regular file it reaches without a link,
// and a file that stops taking lines (here: past the process's file size
// limit, as a full disk) never blocks a writer; the lines it lost are counted
// and the count is written once it takes lines again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "diag/LogWriter.h"
#include "support/LogCapture.h"
#include "support/TextPattern.h"

namespace {

std::string ReadFile(const std::string& strPath) {
    std::ifstream in(strPath);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(LogFileGuards, AppendRefusesAllButAnExistingRegularFile) {
    TempDir dir;
    const std::string strTarget = dir.File("target.txt");
    std::ofstream(strTarget) << "not a log\n";
    std::filesystem::create_symlink(strTarget, dir.File("link.log"));
    std::filesystem::create_symlink(dir.File("absent.txt"), dir.File("dangling.log"));
    ASSERT_EQ(mkfifo(dir.File("unread.fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(dir.File("read.fifo").c_str(), 0600), 0);
    const int nReader = open(dir.File("read.fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(nReader, 0);
    std::filesystem::create_directory(dir.File("folder.log"));
    for (const char* szName :
         {"missing.log", "link.log", "dangling.log", "unread.fifo", "read.fifo", "folder.log", "/dev/null"}) {
        SCOPED_TRACE(szName);
        const std::string strPath = szName[0] == '/' ? szName : dir.File(szName);
        LogWriter writer;
        EXPECT_EQ(writer.Open(strPath.c_str(), LOG_DEBUG, true), -10);
        LogPrintPlain(&writer, LOG_INFO, "planted");
    }
    close(nReader);
    EXPECT_EQ(ReadFile(strTarget), "not a log\n");
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing.log")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("absent.txt")));
}

// Restores the process's file size limit and the signal it sends.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t nBytes) {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        m_pfnPrevious = std::signal(SIGXFSZ, SIG_IGN);
        Set(nBytes);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_pfnPrevious);
    }
    void Set(rlim_t nBytes) const {
        rlimit limit = m_previous;
        limit.rlim_cur = nBytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    void Lift() const { setrlimit(RLIMIT_FSIZE, &m_previous); }

private:
    rlimit m_previous{};
    void (*m_pfnPrevious)(int) = nullptr;
};

TEST(LogFileGuards, LinesAFullFileRefusesAreCountedThenReported) {
    TempDir dir;
    const std::string strPath = dir.File("full.log");
    std::ofstream(strPath).flush();
    LogWriter writer;
    ASSERT_EQ(writer.Open(strPath.c_str(), LOG_DEBUG, true), 0);
    {
        FileSizeLimit limit(4096);
        for (int i = 0; i < 500; ++i) LogPrintPlain(&writer, LOG_INFO, "line %d", i);
        const std::string strFull = ReadFile(strPath);
        EXPECT_LE(strFull.size(), 4096u);
        const uint32_t nDropped = writer.PendingDroppedLines();
        EXPECT_GT(nDropped, 300u);
        limit.Lift();
        LogPrintPlain(&writer, LOG_INFO, "taken again");
        const std::string strText = ReadFile(strPath).substr(strFull.size());
        EXPECT_TRUE(MatchesPattern(strText, "##:##:##.### INFO  | taken again\n##:##:##.### WARN  | " +
                                                std::to_string(nDropped) +
                                                " log lines dropped: the log file took no more for a while\n"))
            << strText;
        EXPECT_EQ(writer.PendingDroppedLines(), 0u);
    }
}

}  // namespace
