/*
 * Hands the script to bash as an argument, so it needs no execute permission; the caller's
 * arguments follow in their given order.
 */
#include "support/ScriptRunner.h"

std::string ProjectScript(const std::string& strScript) {
    return std::string(VELMORIN_SOURCE_DIR) + "/scripts/" + strScript;
}

ProgramResult RunProjectScript(const std::string& strScript, const std::vector<std::string>& vecArgs) {
    std::vector<std::string> vecCommand = {"bash", ProjectScript(strScript)};
    vecCommand.insert(vecCommand.end(), vecArgs.begin(), vecArgs.end());
    return RunProgram(vecCommand);
}
