#include "support/ProcessCounts.h"

#include <dirent.h>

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

int CountThreads() { return CountEntries("/proc/self/task"); }
