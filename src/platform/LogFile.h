#pragma once
// The diagnostic log's file: opened without following a link and without
// being handed to child processes, written without ever waiting for a reader.
#include <cstddef>
#include <cstdint>

namespace platform {

// Whether the library's log is opened at the first start rather than when
// the library is loaded: on Windows a DLL's static objects are made under the
// loader lock, where file and socket work is forbidden.
#ifdef _WIN32
constexpr bool kLogOpensAtFirstStart = true;
#else
constexpr bool kLogOpensAtFirstStart = false;
#endif

using LogFileHandle = intptr_t;
constexpr LogFileHandle kNoLogFile = -1;

// bAppend: the existing regular file only (never created), appended to.
// Otherwise the file is created or emptied. Anything but a regular file (a
// link, a pipe, a device, a directory) is refused. kNoLogFile on failure.
LogFileHandle OpenLogFile(const char* szPath, bool bAppend);

// Writes the bytes at the end of the file in one call that does not wait for
// room; the count written (maybe fewer), or -1 when nothing could be written.
int64_t WriteLogFile(LogFileHandle hFile, const char* pBytes, size_t nBytes);

void CloseLogFile(LogFileHandle hFile);

}  // namespace platform
