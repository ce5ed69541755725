#include "ProcessEnvironment.h"

#include <cstdlib>

// The library reads the C runtime's environment (msvcrt, shared with this program).
void SetProcessEnvironment(const char* szName, const std::string& strValue) {
    const std::string strAssignment = std::string(szName) + "=" + strValue;
    _putenv(strAssignment.c_str());
}
