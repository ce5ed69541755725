/*
 * Creates or empties a file for writing and returns it as a stdio stream, refusing a final
 * symbolic link.
 */
#include "projector/WavFile.h"

#include <fcntl.h>
#include <unistd.h>

namespace projector {

std::FILE* CreateWavFile(const std::string& strPath) {
    const int fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    std::FILE* pFile = fdopen(fd, "wb");
    // Only a successful fdopen takes over the descriptor.
    if (pFile == nullptr) close(fd);
    return pFile;
}

}  // namespace projector
