#include "platform/Clock.h"

#include <ctime>
#include <sys/time.h>

namespace platform {

uint32_t GetTickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t nMs = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(nMs);
}

void Sleep(uint32_t nMilliseconds) {
    timespec rest{static_cast<time_t>(nMilliseconds / 1000), static_cast<long>(nMilliseconds % 1000) * 1000000L};
    while (nanosleep(&rest, &rest) != 0) {
    }
}

// The local time of day changes its offset only at a whole second: each
// thread converts a second once and reuses it for the lines of that second.
void GetLocalTime(LocalTime& time) {
    thread_local time_t nConvertedSecond = -1;
    thread_local LocalTime converted{};
    timeval now{};
    gettimeofday(&now, nullptr);
    if (now.tv_sec != nConvertedSecond) {
        tm parts{};
        localtime_r(&now.tv_sec, &parts);
        converted.wHour = static_cast<int16_t>(parts.tm_hour);
        converted.wMinute = static_cast<int16_t>(parts.tm_min);
        converted.wSecond = static_cast<int16_t>(parts.tm_sec);
        nConvertedSecond = now.tv_sec;
    }
    time = converted;
    time.wMilliseconds = static_cast<int16_t>(now.tv_usec / 1000);
}

}  // namespace platform
