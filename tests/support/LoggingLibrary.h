#pragma once
// The real library loaded with its log, Velmorin.log, in a fresh folder of
// the test's (it opens the log in the current folder as it loads; on Windows
// at its first start, so the folder stays the current one meanwhile), and the
// lines written there. Header only, as HostLibrary.h: the end-to-end tests
// name the library's path.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/LogFile.h"
#include "support/HostLibrary.h"
#include "support/LogCapture.h"

class LoggingLibrary {
public:
    LoggingLibrary() {
        std::ofstream(m_dir.File("Velmorin.log")).flush();
        const std::filesystem::path previousDir = std::filesystem::current_path();
        std::filesystem::current_path(m_dir.Path());
        m_pLibrary = std::make_unique<HostLibrary>();
        if (platform::kLogOpensAtFirstStart) {
            m_previousDir = previousDir;
        } else {
            std::filesystem::current_path(previousDir);
        }
    }
    ~LoggingLibrary() {
        m_pLibrary.reset();
        if (!m_previousDir.empty()) std::filesystem::current_path(m_previousDir);
    }
    LoggingLibrary(const LoggingLibrary&) = delete;
    LoggingLibrary& operator=(const LoggingLibrary&) = delete;

    HostLibrary& Library() const { return *m_pLibrary; }
    bool Loaded() const { return m_pLibrary->Loaded(); }
    // False when the library was loaded before in this process, without its log.
    // (Where the log opens at the first start, that start tells.)
    bool HasLog() const {
        return platform::kLogOpensAtFirstStart || !LogLinesWith("======== Begin Velmorin Log ========").empty();
    }
    std::vector<std::string> LogLinesWith(const std::string& strText) const {
        std::vector<std::string> vecLines;
        std::ifstream in(m_dir.File("Velmorin.log"));
        for (std::string strLine; std::getline(in, strLine);) {
            if (strLine.find(strText) != std::string::npos) vecLines.push_back(strLine);
        }
        return vecLines;
    }

private:
    TempDir m_dir;
    std::filesystem::path m_previousDir;
    std::unique_ptr<HostLibrary> m_pLibrary;
};

// A fixture that loads it in SetUp, and skips where the log cannot be had.
class LoggingLibraryTest : public testing::Test {
protected:
    void SetUp() override {
        m_pLogging = std::make_unique<LoggingLibrary>();
        ASSERT_TRUE(m_pLogging->Loaded()) << m_pLogging->Library().Error();
        if (!m_pLogging->HasLog()) GTEST_SKIP() << "the library was loaded before in this process, without its log";
        m_pLibrary = &m_pLogging->Library();
    }
    std::vector<std::string> LogLinesWith(const std::string& strText) const {
        return m_pLogging->LogLinesWith(strText);
    }

    std::unique_ptr<LoggingLibrary> m_pLogging;
    HostLibrary* m_pLibrary = nullptr;
};
