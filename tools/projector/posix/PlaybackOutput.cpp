/*
 * Chooses the playback backend: a "pulse:" or "alsa:" prefix forces one, otherwise PulseAudio is
 * used if a sound server answers and ALSA if not.
 */
#include "projector/PlaybackOutput.h"

#include "platform/SoundServer.h"

namespace projector {

std::unique_ptr<PlaybackOutput> OpenPlaybackOutput(const std::string& strDevice, const PcmFormat& format,
                                                   std::string& strError) {
    if (strDevice.rfind("pulse:", 0) == 0) return OpenPulsePlayback(strDevice.substr(6), format, strError);
    // Only the prefix is cut off: "alsa:hw:1,0" opens "hw:1,0", and a bare "alsa:" passes an empty
    // name, which means the default device.
    if (strDevice.rfind("alsa:", 0) == 0) return OpenAlsaPlayback(strDevice.substr(5), format, strError);
    if (platform::SoundServerAnswers("velmorin-projector", 2000)) return OpenPulsePlayback(strDevice, format, strError);
    return OpenAlsaPlayback(strDevice, format, strError);
}

}  // namespace projector
