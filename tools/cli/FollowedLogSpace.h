#pragma once
// Where `velmorin stream` keeps the library's log that it follows: on a memory
// file system where the system has one for temporary files (a line then costs
// the library no disk file system's bookkeeping), and given back as it is
// read, so that a stream of days takes no more room than a moment of lines.
#include <cstdint>
#include <cstdio>
#include <string>

// A folder on a memory file system for private temporary folders; "" when
// there is none (the usual temporary folder serves then).
std::string MemoryTempDir();
// Opens a log that another writer appends to, for following it (and for
// giving its head back); null when it cannot.
std::FILE* OpenFollowedLog(const std::string& strPath);
// Gives back the storage of the first nBytes of a followed log, which have
// been read; its size and every later read stay as they were.
void ReleaseLogHead(std::FILE* pFile, uint64_t nBytes);
