#pragma once
// Sets or removes a variable in the process's own environment the way a host
// of the system would: SetEnvironmentVariableA on Windows (the C runtime's
// copy does not see it), setenv elsewhere.
// nullptr removes the variable.
void SetSystemEnvironment(const char* szName, const char* szValue);
