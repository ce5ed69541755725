#include "platform/LogFile.h"

#include <windows.h>

#include <string>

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

// Lines end in "\r\n" in the file, as a text-mode stream writes them: the
// bytes are translated, then written whole or not at all.
int64_t WriteLogFile(LogFileHandle hFile, const char* pBytes, size_t nBytes) {
    std::string strText;
    strText.reserve(nBytes + 8);
    for (size_t i = 0; i < nBytes; ++i) {
        if (pBytes[i] == '\n') strText.push_back('\r');
        strText.push_back(pBytes[i]);
    }
    DWORD dwWritten = 0;
    const bool bWritten = WriteFile(reinterpret_cast<HANDLE>(hFile), strText.data(), static_cast<DWORD>(strText.size()),
                                    &dwWritten, nullptr) != 0;
    return bWritten && dwWritten == strText.size() ? static_cast<int64_t>(nBytes) : -1;
}

void CloseLogFile(LogFileHandle hFile) {
    if (hFile != kNoLogFile) CloseHandle(reinterpret_cast<HANDLE>(hFile));
}

}  // namespace platform
