/*
 * Finds the running program's folder through Linux's /proc, and files placed relative to it.
 */
#include "ExecutableDir.h"

#include <filesystem>

namespace fs = std::filesystem;

std::string ExecutableDir() {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : exe.parent_path().string();
}

std::string ExistingBeside(const std::string& strDir, const std::string& strRelative) {
    // Without this, an empty folder would make the candidate relative to the current folder and
    // could find an unrelated file.
    if (strDir.empty()) return {};
    std::error_code error;
    const fs::path candidate = fs::path(strDir) / strRelative;
    // Normalized but not resolved: the library keeps its SONAME link's name.
    return fs::exists(candidate, error) ? candidate.lexically_normal().string() : std::string();
}
