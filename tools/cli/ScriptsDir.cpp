/*
 * Finds the helper scripts' folder; a non-empty VELMORIN_SCRIPTS is returned as given, without a
 * look whether it exists.
 */
#include "ScriptsDir.h"

#include <cstdlib>

#include "ExecutableDir.h"

std::string ScriptsDir() {
    if (const char* szDir = std::getenv("VELMORIN_SCRIPTS"); szDir && *szDir) return szDir;
    const std::string strExeDir = ExecutableDir();
    const std::string strInstalled = ExistingBeside(strExeDir, VELMORIN_INSTALLED_SCRIPTS_DIR);
    return strInstalled.empty() ? ExistingBeside(strExeDir, "scripts") : strInstalled;
}
