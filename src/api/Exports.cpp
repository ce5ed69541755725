// The library's two exported entry points.
#include "velmorin/velmorin.h"

#include "api/StreamControl.h"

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
