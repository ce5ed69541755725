#include "VelmorinLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

VelmorinLibrary::~VelmorinLibrary() { Unload(); }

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
    m_pfnStart = reinterpret_cast<VelmorinStartFn>(dlsym(m_pHandle, "StartVelmorin"));
    m_pfnStop = reinterpret_cast<VelmorinStopFn>(dlsym(m_pHandle, "StopVelmorin"));
    if (m_pfnStart == nullptr || m_pfnStop == nullptr) {
        m_strError = strPath + " does not export StartVelmorin and StopVelmorin";
        Unload();
        return false;
    }
    return true;
}

void VelmorinLibrary::Unload() {
    if (m_pHandle != nullptr) dlclose(m_pHandle);
    m_pHandle = nullptr;
    m_pfnStart = nullptr;
    m_pfnStop = nullptr;
}

std::string VelmorinLibrary::DefaultPath() {
    namespace fs = std::filesystem;
    if (const char* szEnv = std::getenv("VELMORIN_LIBRARY"); szEnv && *szEnv) return szEnv;
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        for (const fs::path& candidate : {exe.parent_path() / "libvelmorin.so", exe.parent_path() / "../lib/libvelmorin.so",
                                          exe.parent_path() / "../../libvelmorin.so"}) {
            if (fs::exists(candidate, error)) return fs::weakly_canonical(candidate, error).string();
        }
    }
#ifdef VELMORIN_LIBRARY_PATH
    if (fs::exists(VELMORIN_LIBRARY_PATH, error)) return VELMORIN_LIBRARY_PATH;
#endif
    return "libvelmorin.so";
}
