#include "platform/SystemError.h"

#include <cerrno>
#include <cstring>

namespace platform {

namespace {
// strerror_r comes in two shapes; each overload takes the text from the one in use.
[[maybe_unused]] const char* PickText(int nResult, const char* szBuffer) { return nResult == 0 ? szBuffer : ""; }
[[maybe_unused]] const char* PickText(const char* szResult, const char*) { return szResult ? szResult : ""; }
}  // namespace

std::string SystemErrorText(int nErrorNumber) {
    char szBuffer[256] = {};
    return PickText(strerror_r(nErrorNumber, szBuffer, sizeof szBuffer), szBuffer);
}

int GetLastError() { return errno; }

}  // namespace platform
