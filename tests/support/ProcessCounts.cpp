#include "support/ProcessCounts.h"

#include <dirent.h>

#include <mutex>
#include <thread>

namespace {

int CountEntries(const char* szPath) {
    DIR* pDir = opendir(szPath);
    if (pDir == nullptr) return -1;
    int nCount = 0;
    while (dirent* pEntry = readdir(pDir)) {
        if (pEntry->d_name[0] != '.') ++nCount;
    }
    closedir(pDir);
    return nCount;
}

}  // namespace

int CountOpenDescriptors() { return CountEntries("/proc/self/fd"); }

int CountThreads() {
    // A runtime may start helper threads of its own with the first thread
    // (a sanitizer does): start one first, so that every count includes them.
    static std::once_flag s_warmUp;
    std::call_once(s_warmUp, [] { std::thread([] {}).join(); });
    return CountEntries("/proc/self/task");
}
