// The Windows build embeds the emulator in its tests only; playing what
// arrives (--play) is a feature of the Linux tool.
#include "projector/PlaybackOutput.h"

namespace projector {

void QuietPlaybackLibraries() {}

std::unique_ptr<PlaybackOutput> OpenPlaybackOutput(const std::string&, const PcmFormat&, std::string& strError) {
    strError = "playing the received audio is available on Linux only";
    return nullptr;
}

}  // namespace projector
