#include "ProcessEnvironment.h"

#include <windows.h>

#include <cstdlib>

// The library reads the process's environment block; the C runtime's copy
// follows too, for whatever reads that.
void SetProcessEnvironment(const char* szName, const std::string& strValue) {
    SetEnvironmentVariableA(szName, strValue.c_str());
    const std::string strAssignment = std::string(szName) + "=" + strValue;
    _putenv(strAssignment.c_str());
}
