#pragma once
// Runs one of the project's helper scripts with bash and collects its output.
#include <string>
#include <vector>

// The folder of the helper scripts, found at run time: $VELMORIN_SCRIPTS, else
// the installed tree's beside the program, else scripts/ beside the program
// (the build tree's copy); "" when there is none.
std::string ScriptsDir();

// Runs "bash SCRIPT ARGS..." and waits; the exit status (-1 when it could not
// run), with its standard output in strOutput.
int RunScript(const std::string& strScript, const std::vector<std::string>& vecArgs, std::string& strOutput);
