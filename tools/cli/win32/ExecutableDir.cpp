/*
 * Finds the running program's folder and files relative to it. Both functions return an empty
 * string for "not found", so ExecutableDir's result can go straight into ExistingBeside.
 */
#include "ExecutableDir.h"

#include <windows.h>

#include <filesystem>

namespace fs = std::filesystem;

std::string ExecutableDir() {
    char szPath[MAX_PATH + 1] = {};
    const DWORD nLength = GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    // A path too long for the buffer is cut and gives a length of MAX_PATH.
    if (nLength == 0 || nLength >= MAX_PATH) return std::string();
    return fs::path(szPath).parent_path().string();
}

std::string ExistingBeside(const std::string& strDir, const std::string& strRelative) {
    if (strDir.empty()) return {};
    std::error_code error;
    const fs::path candidate = fs::path(strDir) / strRelative;
    return fs::exists(candidate, error) ? candidate.lexically_normal().string() : std::string();
}
