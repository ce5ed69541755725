// Velmorin.dll loaded with LoadLibraryA and its two exports found with
// GetProcAddress, as a Windows host does it.
#include "VelmorinLibrary.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "ExecutableDir.h"
#include "platform/SystemError.h"

namespace {

// The system's text for the last error, on one line.
std::string LastErrorText() {
    const int nError = static_cast<int>(GetLastError());
    std::string strText = platform::SystemErrorText(nError);
    while (!strText.empty() && (strText.back() == '\n' || strText.back() == '\r')) strText.pop_back();
    return strText.empty() ? "error " + std::to_string(nError) : strText;
}

}  // namespace

VelmorinLibrary::~VelmorinLibrary() { Unload(); }

bool VelmorinLibrary::Load(const std::string& strPath) {
    Unload();
    m_strPath = strPath;
    m_pHandle = LoadLibraryA(strPath.c_str());
    if (m_pHandle == nullptr) {
        m_strError = "cannot load " + strPath + ": " + LastErrorText();
        return false;
    }
    const HMODULE hModule = static_cast<HMODULE>(m_pHandle);
    m_pfnStart = reinterpret_cast<VelmorinStartFn>(reinterpret_cast<void*>(GetProcAddress(hModule, "StartVelmorin")));
    m_pfnStop = reinterpret_cast<VelmorinStopFn>(reinterpret_cast<void*>(GetProcAddress(hModule, "StopVelmorin")));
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
    const bool bPath = strPath.find_first_of("/\\") != std::string::npos;
    const std::string strLibrary = bPath ? fs::absolute(strPath).string() : strPath;
    if (std::FILE* pLog = std::fopen((strLogDir + "/Velmorin.log").c_str(), "w")) std::fclose(pLog);
    std::error_code error;
    const fs::path previousDir = fs::current_path(error);
    fs::current_path(strLogDir, error);
    const bool bLoaded = Load(strLibrary);
    fs::current_path(previousDir, error);
    return bLoaded;
}

void VelmorinLibrary::Unload() {
    if (m_pHandle != nullptr) FreeLibrary(static_cast<HMODULE>(m_pHandle));
    m_pHandle = nullptr;
    m_pfnStart = nullptr;
    m_pfnStop = nullptr;
}

// $VELMORIN_LIBRARY, Velmorin.dll beside the program, the build tree's, else
// the name alone for the system's DLL search.
std::string VelmorinLibrary::DefaultPath() {
    if (const char* szEnv = std::getenv("VELMORIN_LIBRARY"); szEnv && *szEnv) return szEnv;
    const std::string strBeside = ExistingBeside(ExecutableDir(), VELMORIN_LIBRARY_NAME);
    if (!strBeside.empty()) return strBeside;
    std::error_code error;
    if (std::filesystem::exists(VELMORIN_LIBRARY_PATH, error)) return VELMORIN_LIBRARY_PATH;
    return VELMORIN_LIBRARY_NAME;
}
