#pragma once
// Runs a program with an argument vector (no shell) and collects its output.
#include <string>
#include <vector>

struct ScriptResult {
    int nExitCode = -1;  // -1 when it could not run or was killed
    std::string strOutput;  // standard output
};

// vecArgs[0] is the program, looked up on PATH.
ScriptResult RunProgram(const std::vector<std::string>& vecArgs);

// Runs scripts/<strScript> of the source tree with bash.
ScriptResult RunProjectScript(const std::string& strScript, const std::vector<std::string>& vecArgs);

// The output's first line, without its line break.
std::string FirstLine(const std::string& strText);
