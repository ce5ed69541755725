#pragma once
// The process's environment variables.
#include <string>

namespace platform {

// The variable's value as the process has it now; false when it is not set.
// On Windows the process's own block (what SetEnvironmentVariable set, at any
// time), not the C runtime's copy taken when it started.
bool GetEnvironmentValue(const char* szName, std::string& strValue);

}  // namespace platform
