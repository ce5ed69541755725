#pragma once
// Sets a variable of this process's environment, which the library reads.
#include <string>

void SetProcessEnvironment(const char* szName, const std::string& strValue);
