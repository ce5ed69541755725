#include "FollowedLogSpace.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

constexpr uint64_t kPageBytes = 4096;

}  // namespace

std::string MemoryTempDir() {
    static const char kShared[] = "/dev/shm";
    struct statfs info {};
    if (statfs(kShared, &info) != 0 || info.f_type != TMPFS_MAGIC) return "";
    return access(kShared, W_OK | X_OK) == 0 ? kShared : "";
}

// Read and write: only a file open for writing can have a hole punched in it.
std::FILE* OpenFollowedLog(const std::string& strPath) { return std::fopen(strPath.c_str(), "r+"); }

void ReleaseLogHead(std::FILE* pFile, uint64_t nBytes) {
    const auto nHead = static_cast<off_t>(nBytes / kPageBytes * kPageBytes);
    if (nHead == 0) return;
    // A file system without holes keeps the bytes: nothing else changes.
    const int nResult = fallocate(fileno(pFile), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, nHead);
    (void)nResult;
}
