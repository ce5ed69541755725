/*
 * Resolves the paths of the programs, library and scripts the benchmarks use, letting an
 * environment variable override the path compiled in.
 */
#include "support/BenchPaths.h"

#include <cstdlib>

namespace {

std::string FromEnvironment(const char* szName, const char* szBuilt) {
    const char* szValue = std::getenv(szName);
    // A variable set to nothing counts as unset, so the built-in path is used.
    if (szValue != nullptr && *szValue != '\0') return szValue;
    return szBuilt;
}

}  // namespace

std::string LibraryPath() { return FromEnvironment("VELMORIN_LIBRARY", VELMORIN_LIBRARY_PATH); }

std::string ProjectorToolPath() { return FromEnvironment("VELMORIN_PROJECTOR", VELMORIN_PROJECTOR_PATH); }

std::string FloorSenderPath() { return FromEnvironment("VELMORIN_FLOOR_SENDER", VELMORIN_FLOOR_SENDER_PATH); }

std::string HostToolPath() { return FromEnvironment("VELMORIN_HOST_TOOL", VELMORIN_HOST_TOOL_PATH); }

// With /src as the source directory, "a.sh" becomes /src/scripts/a.sh.
std::string ScriptPath(const std::string& strName) {
    return FromEnvironment("VELMORIN_SOURCE_DIR", VELMORIN_SOURCE_DIR) + "/scripts/" + strName;
}
