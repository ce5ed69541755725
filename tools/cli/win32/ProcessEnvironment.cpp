#include "ProcessEnvironment.h"

#include <cstdlib>

// The library reads the C runtime's environment (msvcrt, shared with this program).
void SetProcessEnvironment(const char* szName, const std::string& strValue) {
    _putenv_s(szName, strValue.c_str());
}
