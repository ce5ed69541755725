#include "support/ProcessResources.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

int CountEntries(const char* szDir) {
    int nCount = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(szDir, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++nCount;
    }
    return nCount;
}

// The kernel's flag of a task that has begun to exit: it runs no code of ours
// any more. A thread that was joined may still be listed for a moment after
// the join returned, with this flag set.
constexpr unsigned long kExitingFlag = 0x4;

// A thread of this process that can still run code: listed, and not exiting.
bool IsLiveThread(const std::filesystem::path& task) {
    std::ifstream stat(task / "stat");
    std::string strStat;
    if (!std::getline(stat, strStat)) return false;  // gone meanwhile
    // "tid (name) state ppid pgrp session tty tpgid flags ...": the name may hold anything.
    const size_t nNameEnd = strStat.rfind(')');
    if (nNameEnd == std::string::npos) return true;
    std::istringstream fields(strStat.substr(nNameEnd + 1));
    std::string strSkipped;
    for (int i = 0; i < 6; ++i) fields >> strSkipped;
    unsigned long nFlags = 0;
    if (!(fields >> nFlags)) return true;
    return (nFlags & kExitingFlag) == 0;
}

}  // namespace

int CountThreads() {
    int nCount = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        nCount += IsLiveThread(it->path()) ? 1 : 0;
    }
    return nCount;
}

int BaselineThreadCount() {
    std::thread([] {}).join();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return CountThreads();
}

// The directory listing's own descriptor is counted too, the same on every call.
int CountDescriptors() { return CountEntries("/proc/self/fd"); }

bool WaitForThreadCount(int nThreads, int nTimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (CountThreads() > nThreads) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

int64_t ResidentBytes() {
    // statm: total and resident size in pages.
    std::ifstream statm("/proc/self/statm");
    int64_t nPages = 0, nResident = 0;
    if (!(statm >> nPages >> nResident)) return 0;
    return nResident * static_cast<int64_t>(sysconf(_SC_PAGESIZE));
}
