/*
 * Finds the last backslash and points into the caller's own string without copying; null gives "".
 */
#include "diag/BaseName.h"

#include <cstring>

const char* SourceBaseNamePointer(const char* szPath) {
    if (szPath == nullptr) return "";
    const char* szLast = std::strrchr(szPath, '\\');
    return szLast ? szLast + 1 : szPath;
}

std::string SourceBaseName(const char* szPath) { return std::string(SourceBaseNamePointer(szPath)); }
