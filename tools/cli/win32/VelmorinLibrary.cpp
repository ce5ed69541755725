// Velmorin.dll loaded with LoadLibraryA and its exports found with
// GetProcAddress, as a Windows host does it.
#include "VelmorinLibrary.h"

#include <windows.h>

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

bool VelmorinLibrary::Load(const std::string& strPath) {
    Unload();
    m_strPath = strPath;
    m_pHandle = LoadLibraryA(strPath.c_str());
    if (m_pHandle == nullptr) {
        m_strError = "cannot load " + strPath + ": " + LastErrorText();
        return false;
    }
    const HMODULE hModule = static_cast<HMODULE>(m_pHandle);
    return TakeEntryPoints(reinterpret_cast<void*>(GetProcAddress(hModule, "StartVelmorin")),
                           reinterpret_cast<void*>(GetProcAddress(hModule, "StopVelmorin")),
                           reinterpret_cast<void*>(GetProcAddress(hModule, "VelmorinGetStatus")));
}

void VelmorinLibrary::Unload() {
    if (m_pHandle != nullptr) FreeLibrary(static_cast<HMODULE>(m_pHandle));
    m_pLogLink.reset();  // the library has let go of its log
    m_pHandle = nullptr;
    m_pfnStart = nullptr;
    m_pfnStop = nullptr;
    m_pfnGetStatus = nullptr;
}

// $VELMORIN_LIBRARY, else Velmorin.dll beside the program by its full path:
// never the system's DLL search, which would take a DLL planted in the
// current folder or on PATH.
std::string VelmorinLibrary::DefaultPath() {
    if (const char* szEnv = std::getenv("VELMORIN_LIBRARY"); szEnv && *szEnv) return szEnv;
    return (std::filesystem::path(ExecutableDir()) / VELMORIN_LIBRARY_NAME).string();
}
