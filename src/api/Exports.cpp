// The library's two exported entry points.
#include "velmorin/velmorin.h"

#include <atomic>
#include <cstdlib>

#include "api/StreamControl.h"
#include "platform/ProcessExit.h"

namespace {

// A host that unloads the library or exits with a stream running (a host
// error: it must stop first) gets the stop at the unload, before the
// library's objects go; on POSIX its threads still run then. At a Windows
// process exit they are dead already: only the connection is ended.
void StopAtUnload() {
    if (platform::ProcessIsExiting()) {
        EndConnectionAtProcessExit();
        return;
    }
    try {
        RunStopSequence();
    } catch (...) {
    }
}

// Registered at the first start, after every global of the library is built,
// so that it runs before any of them is destroyed.
std::atomic<bool> g_bStopAtUnloadRegistered{false};

void RegisterStopAtUnload() {
    if (!g_bStopAtUnloadRegistered.exchange(true)) std::atexit(&StopAtUnload);
}

}  // namespace

// No exception may cross into the host: a resource failure inside a start
// (memory, threads) ends the start like a failed device start, idle again.
extern "C" VELMORIN_API int VELMORIN_CALL StartVelmorin(const char* address, unsigned int port, int sample_rate,
                                                        int channels, int bits_per_sample, int buffer_bytes) {
    RegisterStopAtUnload();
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
