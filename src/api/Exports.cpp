// The library's exported entry points.
#include "velmorin/velmorin.h"

#include <cstddef>
#include <cstring>

#include "api/StreamControl.h"

// The struct's layout is the same on every build: a host compiled anywhere reads it.
static_assert(sizeof(VelmorinStatus) == 456, "VelmorinStatus changed size");
static_assert(offsetof(VelmorinStatus, chunks_sent) == 64 && offsetof(VelmorinStatus, disconnected_ms) == 96,
              "VelmorinStatus's 64-bit fields moved");
static_assert(offsetof(VelmorinStatus, error_text) == 104 && offsetof(VelmorinStatus, device_name) == 360 &&
                  offsetof(VelmorinStatus, elapsed_ms) == 424 && offsetof(VelmorinStatus, outages) == 436,
              "VelmorinStatus's texts moved");
static_assert(offsetof(VelmorinStatus, capture_state) == 440 && offsetof(VelmorinStatus, capture_gone_ms) == 448,
              "VelmorinStatus's capture fields moved");

// No exception may cross into the host: a resource failure inside a start
// (memory, threads) ends the start like a failed device start, idle again.
extern "C" VELMORIN_API int VELMORIN_CALL StartVelmorin(const char* address, unsigned int port, int sample_rate,
                                                        int channels, int bits_per_sample, int buffer_bytes) {
    try {
        return RunStartSequence(address, port, sample_rate, channels, bits_per_sample, buffer_bytes);
    } catch (...) {
        try {
            RunStopSequence();
        } catch (...) {
        }
        return START_DEVICE_FAILED;
    }
}

extern "C" VELMORIN_API int VELMORIN_CALL StopVelmorin(void) {
    try {
        return RunStopSequence();
    } catch (...) {
        return 0;
    }
}

// Fills the whole status on the stack, then gives the host as much of it as
// its struct holds: an older, smaller struct gets its own fields only.
extern "C" VELMORIN_API int VELMORIN_CALL VelmorinGetStatus(VelmorinStatus* status) {
    if (status == nullptr) return VELMORIN_STATUS_ERR_NULL;
    const uint32_t nSize = status->size;
    if (nSize < VELMORIN_STATUS_MIN_SIZE) return VELMORIN_STATUS_ERR_SIZE;
    VelmorinStatus full{};
    ReadStatus(full);
    full.size = nSize;
    std::memcpy(status, &full, nSize < sizeof full ? nSize : sizeof full);
    return 0;
}
