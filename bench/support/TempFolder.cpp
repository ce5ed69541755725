/*
 * Creates a uniquely named folder and deletes it in the destructor; if creation fails the path
 * stays empty, which Ok reports.
 */
#include "support/TempFolder.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

TempFolder::TempFolder() {
    char szTemplate[] = "/tmp/velmorin-bench-XXXXXX";
    if (const char* szPath = mkdtemp(szTemplate)) m_strPath = szPath;
}

TempFolder::~TempFolder() {
    // Selects the overload that reports errors here instead of throwing them out of a destructor.
    std::error_code ignored;
    if (!m_strPath.empty()) std::filesystem::remove_all(m_strPath, ignored);
}

bool WriteFile(const std::string& strPath, const std::string& strBytes) {
    std::ofstream file(strPath, std::ios::binary | std::ios::trunc);
    file.write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
    // A failed open makes the write fail too, so one test covers both.
    return static_cast<bool>(file);
}
