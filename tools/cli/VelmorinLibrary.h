#pragma once
// Loads libvelmorin.so at run time, as a host application does, and reaches
// its exported functions.
#include <memory>
#include <string>

#include "WorkDir.h"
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
    // Loads with the library's log written to strLogPath, created empty: the
    // library opens Velmorin.log in the current folder, so a file of another
    // name gets a second name (a hard link) in a private folder beside it,
    // which goes as soon as the system lets it (at the unload at the latest).
    bool LoadWritingLogTo(const std::string& strPath, const std::string& strLogPath);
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
    // Loads with strFolder as the current folder.
    bool LoadInFolder(const std::string& strPath, const std::string& strFolder);
    // With the library loaded: keeps its entry points, or unloads it with
    // Error() set when one is missing.
    bool TakeEntryPoints(void* pStart, void* pStop, void* pGetStatus);

    // The folder with the log's second name, while the library holds it open.
    std::unique_ptr<WorkDir> m_pLogLink;
    void* m_pHandle = nullptr;
    VelmorinStartFn m_pfnStart = nullptr;
    VelmorinStopFn m_pfnStop = nullptr;
    VelmorinGetStatusFn m_pfnGetStatus = nullptr;
    std::string m_strError;
    std::string m_strPath;
};
