#pragma once
// The folder of the running program, from which the installed tree's library
// and scripts are found.
#include <string>

// The program's folder, or "" when the system does not tell it.
std::string ExecutableDir();

// strDir/strRelative when that exists, else "".
std::string ExistingBeside(const std::string& strDir, const std::string& strRelative);
