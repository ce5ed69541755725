#include "platform/LogFile.h"

#include <windows.h>

#include <string>

namespace platform {

LogFileHandle OpenLogFile(const char* szPath, bool bAppend) {
    if (szPath == nullptr) return kNoLogFile;
    // Append-only access writes every line at the end. The share modes let
    // the host read, rotate or delete the file while it is open; the handle
    // is not inherited; a reparse point is opened as itself, then refused.
    const DWORD dwAccess = bAppend ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE;
    HANDLE hFile = CreateFileA(szPath, dwAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               bAppend ? OPEN_EXISTING : CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) return kNoLogFile;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool bRegular = GetFileType(hFile) == FILE_TYPE_DISK && GetFileInformationByHandle(hFile, &info) &&
                          (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
    if (!bRegular) {
        CloseHandle(hFile);
        return kNoLogFile;
    }
    return reinterpret_cast<LogFileHandle>(hFile);
}

int64_t WriteLogFile(LogFileHandle hFile, const char* pBytes, size_t nBytes) {
    DWORD dwWritten = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(hFile), pBytes, static_cast<DWORD>(nBytes), &dwWritten, nullptr)) return -1;
    return dwWritten;
}

void CloseLogFile(LogFileHandle hFile) {
    if (hFile != kNoLogFile) CloseHandle(reinterpret_cast<HANDLE>(hFile));
}

}  // namespace platform
