#pragma once
// Millisecond tick, sleep and local wall-clock time.
#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start, monotonic, wrapping at 2^32 like
// Windows' GetTickCount. Differences are taken unsigned.
uint32_t GetTickCount();

// Milliseconds elapsed since a GetTickCount value, right across a wrap.
inline uint32_t MsSince(uint32_t nStart) { return GetTickCount() - nStart; }

void Sleep(uint32_t nMilliseconds);

struct LocalTime {
    int16_t wHour;
    int16_t wMinute;
    int16_t wSecond;
    int16_t wMilliseconds;
};

// Local time of day with milliseconds; no date.
void GetLocalTime(LocalTime& time);

}  // namespace platform
