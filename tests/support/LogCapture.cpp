#include "support/LogCapture.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

LogCapture::LogCapture(int nMaxLevel) {
    char szTemplate[] = "/tmp/velmorin-log-XXXXXX";
    int fd = mkstemp(szTemplate);
    if (fd >= 0) close(fd);
    m_strPath = szTemplate;
    m_writer.Open(m_strPath.c_str(), nMaxLevel, false);
}

LogCapture::~LogCapture() {
    m_writer.Close();
    unlink(m_strPath.c_str());
}

std::vector<std::string> LogCapture::Lines() const {
    std::vector<std::string> lines;
    std::ifstream in(m_strPath);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> LogCapture::LinesWith(const std::string& strText) const {
    std::vector<std::string> matches;
    for (const std::string& line : Lines()) {
        if (line.find(strText) != std::string::npos) matches.push_back(line);
    }
    return matches;
}

std::string LogCapture::Message(const std::string& strLine) {
    size_t nBar = strLine.find("| ");
    return nBar == std::string::npos ? std::string() : strLine.substr(nBar + 2);
}

TempDir::TempDir() {
    char szTemplate[] = "/tmp/velmorin-dir-XXXXXX";
    const char* szMade = mkdtemp(szTemplate);
    m_strPath = szMade ? szMade : "";
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!m_strPath.empty()) std::filesystem::remove_all(m_strPath, ignored);
}
