#include "support/BenchPaths.h"

#include <cstdlib>

namespace {

std::string FromEnvironment(const char* szName, const char* szBuilt) {
    const char* szValue = std::getenv(szName);
    if (szValue != nullptr && *szValue != '\0') return szValue;
    return szBuilt;
}

}  // namespace

std::string LibraryPath() {
#ifdef VELMORIN_LIBRARY_FILE
    return FromEnvironment("VELMORIN_LIBRARY", VELMORIN_LIBRARY_FILE);
#else
    return FromEnvironment("VELMORIN_LIBRARY", "libvelmorin.so");
#endif
}

std::string ProjectorToolPath() {
#ifdef VELMORIN_PROJECTOR_FILE
    return FromEnvironment("VELMORIN_PROJECTOR", VELMORIN_PROJECTOR_FILE);
#else
    return FromEnvironment("VELMORIN_PROJECTOR", "velmorin-projector");
#endif
}

std::string ScriptPath(const std::string& strName) {
    return FromEnvironment("VELMORIN_SOURCE_DIR", VELMORIN_SOURCE_DIR) + "/scripts/" + strName;
}
