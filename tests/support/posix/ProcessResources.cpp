#include "support/ProcessResources.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

int CountEntries(const char* szDir) {
    int nCount = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(szDir, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error)) {
        ++nCount;
    }
    return nCount;
}

}  // namespace

int CountThreads() { return CountEntries("/proc/self/task"); }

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
