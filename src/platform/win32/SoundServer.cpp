/*
 * Reports no sound server at once, ignoring the client name and timeout.
 */
#include "platform/SoundServer.h"

namespace platform {

bool SoundServerAnswers(const char* szClientName, uint32_t nTimeoutMs) {
    (void)szClientName;
    (void)nTimeoutMs;
    return false;
}

}  // namespace platform
