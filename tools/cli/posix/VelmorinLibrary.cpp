#include "VelmorinLibrary.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

#include "ExecutableDir.h"

bool VelmorinLibrary::Load(const std::string& strPath) {
    Unload();
    m_strPath = strPath;
    // RTLD_NODELETE: the library's static objects end at process exit rather
    // than at dlclose; it keeps a few process-wide tables that live that long.
    m_pHandle = dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (m_pHandle == nullptr) {
        const char* szError = dlerror();
        m_strError = szError ? szError : "cannot load " + strPath;
        return false;
    }
    return TakeEntryPoints(dlsym(m_pHandle, "StartVelmorin"), dlsym(m_pHandle, "StopVelmorin"),
                           dlsym(m_pHandle, "VelmorinGetStatus"));
}

void VelmorinLibrary::Unload() {
    if (m_pHandle != nullptr) dlclose(m_pHandle);
    m_pLogLink.reset();  // the library has let go of its log
    m_pHandle = nullptr;
    m_pfnStart = nullptr;
    m_pfnStop = nullptr;
    m_pfnGetStatus = nullptr;
}

std::string VelmorinLibrary::DefaultPath() {
    namespace fs = std::filesystem;
    if (const char* szEnv = std::getenv("VELMORIN_LIBRARY"); szEnv && *szEnv) return szEnv;
    const std::string strExeDir = ExecutableDir();
    for (const fs::path& relative :
         {fs::path(VELMORIN_LIBRARY_NAME), fs::path(VELMORIN_INSTALLED_LIBRARY_DIR) / VELMORIN_LIBRARY_NAME}) {
        std::string strFound = ExistingBeside(strExeDir, relative.string());
        if (!strFound.empty()) return strFound;
    }
    // Else the system's search for the installed library (no path of the
    // folder the program was built in: a library planted there is never loaded).
    return VELMORIN_LIBRARY_NAME;
}
