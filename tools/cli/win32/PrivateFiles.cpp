/*
 * Creates a folder under a random name and empty files, in both cases only where nothing of that
 * name exists.
 */
#include "PrivateFiles.h"

#include <windows.h>

#include <random>

// The user's temporary folder is the user's own: its ACL is inherited.
std::string MakePrivateFolder(const std::string& strBase, const char* szPrefix) {
    std::random_device random;
    for (int nTry = 0; nTry < 100; ++nTry) {
        std::string strPath = strBase + "\\" + szPrefix + "-" + std::to_string(random());
        if (CreateDirectoryA(strPath.c_str(), nullptr)) return strPath;
        // Only a taken name is worth another try; a missing base folder, for example, would fail
        // all 100 times.
        if (GetLastError() != ERROR_ALREADY_EXISTS) return "";
    }
    return "";
}

bool CreatePrivateFile(const std::string& strPath) {
    // CREATE_NEW fails if the file exists.
    HANDLE hFile = CreateFileA(strPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) return false;
    CloseHandle(hFile);
    return true;
}
