/*
 * Opens the streaming library with the dynamic loader, resolves its two entry points and picks the
 * path to open by default. Load does the central work: LoadWithLog wraps it in a change of folder,
 * and Unload serves it both before a new load and after a failed one. Once Load has returned, a
 * non-null handle means that both function pointers can be called.
 */
#include "VelmorinLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "ExecutableDir.h"

VelmorinLibrary::~VelmorinLibrary() { Unload(); }

bool VelmorinLibrary::Load(const std::string& strPath) {
    Unload();
    m_strPath = strPath;
    // RTLD_NODELETE: the library's static objects end at process exit rather
    // than at dlclose; it keeps a few process-wide tables that live that long.
    m_pHandle = dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (m_pHandle == nullptr) {
        // dlerror forgets its message once read, so it is asked a single time and the result kept.
        const char* szError = dlerror();
        m_strError = szError ? szError : "cannot load " + strPath;
        return false;
    }
    m_pfnStart = reinterpret_cast<VelmorinStartFn>(dlsym(m_pHandle, "StartVelmorin"));
    m_pfnStop = reinterpret_cast<VelmorinStopFn>(dlsym(m_pHandle, "StopVelmorin"));
    if (m_pfnStart == nullptr || m_pfnStop == nullptr) {
        m_strError = strPath + " does not export StartVelmorin and StopVelmorin";
        Unload();
        return false;
    }
    return true;
}

bool VelmorinLibrary::LoadWithLog(const std::string& strPath, const std::string& strLogDir) {
    namespace fs = std::filesystem;
    // A path is made absolute (the folder changes); a plain name is left to the system's search.
    const std::string strLibrary = strPath.find('/') != std::string::npos ? fs::absolute(strPath).string() : strPath;
    // Opened before the folder changes, so a relative strLogDir still resolves from the caller's
    // folder; an older log is emptied.
    if (std::FILE* pLog = std::fopen((strLogDir + "/Velmorin.log").c_str(), "w")) {
        std::fclose(pLog);
    }
    std::error_code error;
    const fs::path previousDir = fs::current_path(error);
    // The current folder belongs to the whole process: other threads that use relative paths
    // during the load would resolve them in strLogDir.
    fs::current_path(strLogDir, error);
    const bool bLoaded = Load(strLibrary);
    fs::current_path(previousDir, error);
    return bLoaded;
}

void VelmorinLibrary::Unload() {
    if (m_pHandle != nullptr) dlclose(m_pHandle);
    m_pHandle = nullptr;
    m_pfnStart = nullptr;
    m_pfnStop = nullptr;
}

std::string VelmorinLibrary::DefaultPath() {
    namespace fs = std::filesystem;
    // An empty variable counts as unset; otherwise its value wins over the places below.
    if (const char* szEnv = std::getenv("VELMORIN_LIBRARY"); szEnv && *szEnv) return szEnv;
    const std::string strExeDir = ExecutableDir();
    for (const fs::path& relative :
         {fs::path(VELMORIN_LIBRARY_NAME), fs::path(VELMORIN_INSTALLED_LIBRARY_DIR) / VELMORIN_LIBRARY_NAME}) {
        const std::string strFound = ExistingBeside(strExeDir, relative.string());
        if (!strFound.empty()) return strFound;
    }
    std::error_code error;
    if (fs::exists(VELMORIN_LIBRARY_PATH, error)) return VELMORIN_LIBRARY_PATH;
    return VELMORIN_LIBRARY_NAME;
}
