/*
 * Copies an environment variable into the caller's string, telling unset from empty.
 */
#include "platform/Environment.h"

#include <cstdlib>

namespace platform {

bool GetEnvironmentValue(const char* szName, std::string& strValue) {
    const char* szValue = std::getenv(szName);
    if (szValue == nullptr) {
        strValue.clear();
        return false;
    }
    // Copied, since a later setenv may invalidate getenv's pointer.
    strValue = szValue;
    return true;
}

}  // namespace platform
