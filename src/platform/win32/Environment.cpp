#include "platform/Environment.h"

#include <windows.h>

namespace platform {

bool GetEnvironmentValue(const char* szName, std::string& strValue) {
    strValue.clear();
    // A value may change between the two calls: the size is asked again until it fits.
    DWORD dwSize = GetEnvironmentVariableA(szName, nullptr, 0);
    while (dwSize > 0) {
        std::string strBuffer(dwSize, '\0');
        const DWORD dwLength = GetEnvironmentVariableA(szName, &strBuffer[0], dwSize);
        if (dwLength < dwSize) {
            strBuffer.resize(dwLength);
            strValue = strBuffer;
            return true;
        }
        dwSize = dwLength;
    }
    // Set to the empty text, or not set at all.
    return GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

}  // namespace platform
