/*
 * Tells whether a sound server answers by making a short-lived trial connection to it.
 */
#include "platform/SoundServer.h"

#include "platform/posix/PulseConnection.h"

namespace platform {

bool SoundServerAnswers(const char* szClientName, uint32_t nTimeoutMs) {
    PulseConnection probe;
    return probe.Connect(szClientName, nTimeoutMs);
}

}  // namespace platform
