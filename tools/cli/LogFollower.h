#pragma once
// Follows a log file that another writer appends to: each call returns the
// lines completed since the last one, and keeps a copy of them in a second
// file when asked to. What it has read it gives back to the file system, a
// megabyte at a time, where the file system can.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class LogFollower {
public:
    explicit LogFollower(std::string strPath) : m_strPath(std::move(strPath)) {}
    ~LogFollower();
    LogFollower(const LogFollower&) = delete;
    LogFollower& operator=(const LogFollower&) = delete;

    // Copies every line read from now on to strPath, truncated first or
    // appended to; false when it cannot be opened.
    bool KeepCopy(const std::string& strPath, bool bAppend);
    // The complete lines added since the last call, without their line breaks.
    std::vector<std::string> NewLines();

private:
    std::string m_strPath;
    std::FILE* m_pFile = nullptr;
    std::FILE* m_pCopy = nullptr;
    std::string m_strPartial;  // a line not yet ended
    uint64_t m_nReadBytes = 0;
    uint64_t m_nReleasedBytes = 0;
};
