/*
 * Sets, replaces or, given a null value, removes an environment variable.
 */
#include "support/SystemEnvironment.h"

#include <cstdlib>

void SetSystemEnvironment(const char* szName, const char* szValue) {
    if (szValue == nullptr) {
        unsetenv(szName);
    } else {
        setenv(szName, szValue, 1);
    }
}
