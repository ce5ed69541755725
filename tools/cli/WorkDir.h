#pragma once
// A private working folder in the system's temporary folder (or in another
// folder given) for one run of a command, owner-only; removed at the end
// unless kept.
#include <filesystem>
#include <string>

#include "PrivateFiles.h"

class WorkDir {
public:
    explicit WorkDir(const char* szPrefix, const std::string& strBase = "") {
        std::error_code error;
        const std::filesystem::path base =
            strBase.empty() ? std::filesystem::temp_directory_path(error) : std::filesystem::path(strBase);
        if (error) return;
        m_strPath = MakePrivateFolder(base.string(), szPrefix);
    }
    ~WorkDir() {
        if (!m_bKeep) Remove();
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    void Keep() { m_bKeep = true; }
    // Removes the folder and what it holds now; files still open stay usable.
    void Remove() {
        std::error_code ignored;
        if (!m_strPath.empty()) std::filesystem::remove_all(m_strPath, ignored);
    }
    const std::string& Path() const { return m_strPath; }
    std::string File(const char* szName) const { return m_strPath + "/" + szName; }

private:
    std::string m_strPath;
    bool m_bKeep = false;
};
