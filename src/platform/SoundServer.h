#pragma once
// Whether a sound server answers: PulseAudio, or PipeWire's PulseAudio
// service. The projector emulator asks it to choose its playback output, the
// same way the capture side chooses between the server and ALSA.
#include <cstdint>

namespace platform {

// True when the server that the environment names answers within nTimeoutMs
// (none is ever started for the question). Always false on Windows, which has
// no such server.
bool SoundServerAnswers(const char* szClientName, uint32_t nTimeoutMs);

}  // namespace platform
