#pragma once
// Millisecond tick, sleep and local wall-clock time.
#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start, monotonic, wrapping at 2^32 like the
// system tick of the original platform. Differences are taken unsigned.
uint32_t GetTickCount();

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
