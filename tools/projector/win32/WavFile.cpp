/*
 * Opens a file for binary writing through the Win32 API, checks and empties it, then wraps the
 * handle as a stdio stream.
 */
#include "projector/WavFile.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>

namespace projector {

// A reparse point at the path is opened as itself, then refused.
std::FILE* CreateWavFile(const std::string& strPath) {
    // OPEN_ALWAYS keeps existing contents, so nothing is cut before the check below; SetEndOfFile
    // then truncates at position 0.
    HANDLE hFile = CreateFileA(strPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        errno = EACCES;
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(hFile, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        !SetEndOfFile(hFile)) {
        CloseHandle(hFile);
        errno = EACCES;
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(hFile), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(hFile);
        return nullptr;
    }
    std::FILE* pFile = _fdopen(fd, "wb");
    // The descriptor owns the handle by now, so _close releases both.
    if (pFile == nullptr) _close(fd);
    return pFile;
}

}  // namespace projector
