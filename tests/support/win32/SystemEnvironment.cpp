/*
 * Sets an environment variable; Windows deletes it when the value is null.
 */
#include "support/SystemEnvironment.h"

#include <windows.h>

void SetSystemEnvironment(const char* szName, const char* szValue) { SetEnvironmentVariableA(szName, szValue); }
