#pragma once
// Runs the project's helper scripts (scripts/ of the source tree) with bash.
#include <string>
#include <vector>

#include "os_support/ChildProcess.h"

// The path of scripts/<strScript> of the source tree.
std::string ProjectScript(const std::string& strScript);

// Runs "bash scripts/<strScript> ARGS..." to its end, its standard output collected.
ProgramResult RunProjectScript(const std::string& strScript, const std::vector<std::string>& vecArgs);
