#include "LogFollower.h"

#include "FollowedLogSpace.h"

namespace {

constexpr uint64_t kReleaseEveryBytes = uint64_t{1024} * 1024;

}  // namespace

LogFollower::~LogFollower() {
    if (m_pFile != nullptr) std::fclose(m_pFile);
    if (m_pCopy != nullptr) std::fclose(m_pCopy);
}

bool LogFollower::KeepCopy(const std::string& strPath, bool bAppend) {
    m_pCopy = std::fopen(strPath.c_str(), bAppend ? "a" : "w");
    return m_pCopy != nullptr;
}

std::vector<std::string> LogFollower::NewLines() {
    std::vector<std::string> vecLines;
    if (m_pFile == nullptr) m_pFile = OpenFollowedLog(m_strPath);
    if (m_pFile == nullptr) return vecLines;
    // What came since the last call, in as few reads as it takes: a read
    // that returns less than asked for has reached the end.
    char buffer[64 * 1024];
    std::clearerr(m_pFile);  // read on past the end seen last time
    for (size_t nRead; (nRead = std::fread(buffer, 1, sizeof buffer, m_pFile)) > 0;) {
        if (m_pCopy != nullptr) std::fwrite(buffer, 1, nRead, m_pCopy);
        m_strPartial.append(buffer, nRead);
        m_nReadBytes += nRead;
        if (nRead < sizeof buffer) break;
    }
    if (m_nReadBytes - m_nReleasedBytes >= kReleaseEveryBytes) {
        ReleaseLogHead(m_pFile, m_nReadBytes);
        m_nReleasedBytes = m_nReadBytes;
    }
    if (m_pCopy != nullptr) std::fflush(m_pCopy);
    size_t nStart = 0;
    for (size_t nEnd; (nEnd = m_strPartial.find('\n', nStart)) != std::string::npos; nStart = nEnd + 1) {
        vecLines.push_back(m_strPartial.substr(nStart, nEnd - nStart));
    }
    m_strPartial.erase(0, nStart);
    return vecLines;
}
