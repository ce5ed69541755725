#pragma once
// Base name of a source path: the part after the last backslash, the whole
// path when it has none. Only the backslash separates.
#include <string>

const char* SourceBaseNamePointer(const char* szPath);
std::string SourceBaseName(const char* szPath);
