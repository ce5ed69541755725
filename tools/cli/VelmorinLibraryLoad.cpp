// The platform-free part of loading the library: the log folder and the two
// entry points. Load, Unload and DefaultPath are per platform.
#include <filesystem>

#include "PrivateFiles.h"
#include "VelmorinLibrary.h"

VelmorinLibrary::~VelmorinLibrary() { Unload(); }

bool VelmorinLibrary::TakeEntryPoints(void* pStart, void* pStop) {
    m_pfnStart = reinterpret_cast<VelmorinStartFn>(pStart);
    m_pfnStop = reinterpret_cast<VelmorinStopFn>(pStop);
    if (m_pfnStart != nullptr && m_pfnStop != nullptr) return true;
    m_strError = m_strPath + " does not export StartVelmorin and StopVelmorin";
    Unload();
    return false;
}

bool VelmorinLibrary::LoadWithLog(const std::string& strPath, const std::string& strLogDir) {
    namespace fs = std::filesystem;
    // A path is made absolute (the folder changes); a plain name is left to the
    // system's search. Which separators make a path is the platform's.
    const std::string strLibrary = fs::path(strPath).has_parent_path() ? fs::absolute(strPath).string() : strPath;
    // The folder is the run's own: the log is new there, owner-only.
    CreatePrivateFile(strLogDir + "/Velmorin.log");
    std::error_code error;
    const fs::path previousDir = fs::current_path(error);
    fs::current_path(strLogDir, error);
    const bool bLoaded = Load(strLibrary);
    fs::current_path(previousDir, error);
    return bLoaded;
}
