// The platform-free part of loading the library: the log's folder and the
// entry points. Load, Unload and DefaultPath are per platform.
#include <filesystem>

#include "PrivateFiles.h"
#include "VelmorinLibrary.h"

VelmorinLibrary::~VelmorinLibrary() { Unload(); }

bool VelmorinLibrary::TakeEntryPoints(void* pStart, void* pStop, void* pGetStatus) {
    m_pfnStart = reinterpret_cast<VelmorinStartFn>(pStart);
    m_pfnStop = reinterpret_cast<VelmorinStopFn>(pStop);
    m_pfnGetStatus = reinterpret_cast<VelmorinGetStatusFn>(pGetStatus);
    if (m_pfnStart != nullptr && m_pfnStop != nullptr && m_pfnGetStatus != nullptr) return true;
    m_strError = m_strPath + " does not export StartVelmorin, StopVelmorin and VelmorinGetStatus";
    Unload();
    return false;
}

bool VelmorinLibrary::LoadWithLog(const std::string& strPath, const std::string& strLogDir) {
    // The folder is the run's own: the log is new there, owner-only.
    CreatePrivateFile(strLogDir + "/Velmorin.log");
    return LoadInFolder(strPath, strLogDir);
}

bool VelmorinLibrary::LoadInFolder(const std::string& strPath, const std::string& strFolder) {
    namespace fs = std::filesystem;
    // A path is made absolute (the folder changes); a plain name is left to the
    // system's search. Which separators make a path is the platform's.
    const std::string strLibrary = fs::path(strPath).has_parent_path() ? fs::absolute(strPath).string() : strPath;
    std::error_code error;
    const fs::path previousDir = fs::current_path(error);
    fs::current_path(strFolder, error);
    const bool bLoaded = Load(strLibrary);
    fs::current_path(previousDir, error);
    return bLoaded;
}

bool VelmorinLibrary::LoadWritingLogTo(const std::string& strPath, const std::string& strLogPath) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path log = fs::absolute(strLogPath, error);
    std::FILE* pLog = std::fopen(log.string().c_str(), "w");
    if (pLog == nullptr) {
        m_strError = "cannot write the log " + strLogPath;
        return false;
    }
    std::fclose(pLog);
    const fs::path folder = log.parent_path();
    if (log.filename() == "Velmorin.log") return LoadInFolder(strPath, folder.string());
    auto pLink = std::make_unique<WorkDir>(".velmorin-log", folder.string());
    if (!pLink->Path().empty()) fs::create_hard_link(log, pLink->File("Velmorin.log"), error);
    if (pLink->Path().empty() || error) {
        m_strError = "cannot let the library write its log to " + strLogPath +
                     " (it needs a second name for the file in " + folder.string() + ")";
        return false;
    }
    if (!LoadInFolder(strPath, pLink->Path())) return false;
    // Where the system lets a name go while the file is open, it goes now.
    pLink->Remove();
    m_pLogLink = std::move(pLink);
    return true;
}
