#pragma once
// Loads libvelmorin.so at run time, as a host application does, and reaches
// its exported functions.
#include <string>

#include "velmorin/velmorin.h"

class VelmorinLibrary {
public:
    VelmorinLibrary() = default;
    ~VelmorinLibrary();
    VelmorinLibrary(const VelmorinLibrary&) = delete;
    VelmorinLibrary& operator=(const VelmorinLibrary&) = delete;

    // Loads from the path; false with Error() set when it cannot.
    bool Load(const std::string& strPath);
    // Loads with the library's log in strLogDir/Velmorin.log, created empty:
    // the library logs only when that file exists in the current folder as it
    // loads, so the folder is the current one during the load.
    bool LoadWithLog(const std::string& strPath, const std::string& strLogDir);
    // Stops nothing: the caller calls Stop first, as a host must.
    void Unload();

    bool IsLoaded() const { return m_pHandle != nullptr; }
    const std::string& Error() const { return m_strError; }
    const std::string& Path() const { return m_strPath; }

    int Start(const char* szAddress, unsigned int nPort, int nRate, int nChannels, int nBits, int nBufferBytes) const {
        return m_pfnStart(szAddress, nPort, nRate, nChannels, nBits, nBufferBytes);
    }
    int Stop() const { return m_pfnStop(); }
    // The library's status, with size set to the whole struct: 0, or the
    // function's negative result.
    int GetStatus(VelmorinStatus& status) const {
        status.size = sizeof status;
        return m_pfnGetStatus(&status);
    }

    // The first existing of: $VELMORIN_LIBRARY, next to the running executable,
    // the installed tree's lib folder beside its bin folder, the build tree's
    // copy; else the SONAME (libvelmorin.so.0) for the system's search.
    static std::string DefaultPath();

private:
    // With the library loaded: keeps its entry points, or unloads it with
    // Error() set when one is missing.
    bool TakeEntryPoints(void* pStart, void* pStop, void* pGetStatus);

    void* m_pHandle = nullptr;
    VelmorinStartFn m_pfnStart = nullptr;
    VelmorinStopFn m_pfnStop = nullptr;
    VelmorinGetStatusFn m_pfnGetStatus = nullptr;
    std::string m_strError;
    std::string m_strPath;
};
