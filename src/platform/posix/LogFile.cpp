#include "platform/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

LogFileHandle OpenLogFile(const char* szPath, bool bAppend) {
    if (szPath == nullptr) return kNoLogFile;
    // O_NONBLOCK: opening a pipe with no reader fails at once instead of
    // waiting; the check below refuses it anyway.
    int nFlags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    nFlags |= bAppend ? O_APPEND : (O_CREAT | O_TRUNC);
    const int fd = open(szPath, nFlags, 0644);
    if (fd < 0) return kNoLogFile;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return kNoLogFile;
    }
    return fd;
}

int64_t WriteLogFile(LogFileHandle hFile, const char* pBytes, size_t nBytes) {
    ssize_t nWritten;
    do {
        nWritten = write(static_cast<int>(hFile), pBytes, nBytes);
    } while (nWritten < 0 && errno == EINTR);
    return nWritten;
}

void CloseLogFile(LogFileHandle hFile) {
    if (hFile != kNoLogFile) close(static_cast<int>(hFile));
}

}  // namespace platform
