/*
 * Forwards clock calls to Win32; the leading :: reaches past the same-named wrappers declared
 * here.
 */
#include "platform/Clock.h"

#include <windows.h>

namespace platform {

// Wraps to 0 after about 49.7 days, so measure intervals by unsigned subtraction.
uint32_t GetTickCount() { return ::GetTickCount(); }

void Sleep(uint32_t nMilliseconds) { ::Sleep(nMilliseconds); }

void GetLocalTime(LocalTime& time) {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    time.wHour = static_cast<int16_t>(now.wHour);
    time.wMinute = static_cast<int16_t>(now.wMinute);
    time.wSecond = static_cast<int16_t>(now.wSecond);
    time.wMilliseconds = static_cast<int16_t>(now.wMilliseconds);
}

}  // namespace platform
