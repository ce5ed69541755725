#pragma once
// File status query.

namespace platform {

// True when a status query on the path (relative to the current directory) succeeds.
bool FileExists(const char* szPath);

}  // namespace platform
