#pragma once
// A private working folder in /tmp for one run of a command; removed at the
// end unless kept.
#include <stdlib.h>

#include <filesystem>
#include <string>

class WorkDir {
public:
    explicit WorkDir(const char* szPrefix) {
        std::string strTemplate = std::string("/tmp/") + szPrefix + "-XXXXXX";
        if (const char* szMade = mkdtemp(&strTemplate[0])) m_strPath = szMade;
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
