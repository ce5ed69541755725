/*
 * Sets one environment variable of this process, replacing an existing value.
 */
#include "ProcessEnvironment.h"

#include <cstdlib>

void SetProcessEnvironment(const char* szName, const std::string& strValue) { setenv(szName, strValue.c_str(), 1); }
