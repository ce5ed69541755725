#include "FollowedLogSpace.h"

// The log stays in the temporary folder, in text mode (the library writes
// CR LF), and keeps what was read.
std::string MemoryTempDir() { return ""; }

std::FILE* OpenFollowedLog(const std::string& strPath) { return std::fopen(strPath.c_str(), "r"); }

void ReleaseLogHead(std::FILE*, uint64_t) {}
