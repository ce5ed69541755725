// Linked into the receive-path target with -Wl,--wrap=_ZN8platform5SleepEj, so
// that platform::Sleep returns at once. Each input is written whole and the
// writing end shut before the receive starts: a pause between partial reads
// would only wait for bytes that never come, and the read after it sees the
// close at once. Without the pauses an input takes microseconds, not 5 ms.
#include <cstdint>

extern "C" void __wrap__ZN8platform5SleepEj(uint32_t) {}
