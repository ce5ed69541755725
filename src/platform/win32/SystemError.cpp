#include "platform/SystemError.h"

#include <windows.h>

namespace platform {

// The system's text as it gives it, with its line break.
std::string SystemErrorText(int nErrorNumber) {
    char* szText = nullptr;
    const DWORD nLength =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(nErrorNumber), 0, reinterpret_cast<char*>(&szText), 0, nullptr);
    std::string strText = nLength > 0 && szText != nullptr ? std::string(szText, nLength) : std::string();
    if (szText != nullptr) LocalFree(szText);
    return strText;
}

int GetLastError() { return static_cast<int>(::GetLastError()); }

}  // namespace platform
