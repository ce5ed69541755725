#pragma once
// A local sound output that plays PCM in real time: a PulseAudio sink when a
// server answers, otherwise an ALSA playback device.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "projector/WavWriter.h"

namespace projector {

class PlaybackOutput {
public:
    virtual ~PlaybackOutput() = default;
    // Plays the bytes (whole frames), returning once the output has taken
    // them; false when the output failed.
    virtual bool Write(const uint8_t* pBytes, size_t nBytes) = 0;
    // The output as a person names it, e.g. "PulseAudio sink second_sink".
    virtual std::string Name() const = 0;
};

// Opens strDevice in the format: "pulse:SINK" or "alsa:PCM" choose the kind;
// a plain name is a PulseAudio sink when a server answers, else an ALSA PCM;
// "" is the default output. Null with strError set when it cannot.
// Keeps ALSA's own error lines off standard error for the rest of the process
// (a failure to open is reported in our own words anyway).
void QuietPlaybackLibraries();

std::unique_ptr<PlaybackOutput> OpenPlaybackOutput(const std::string& strDevice, const PcmFormat& format,
                                                   std::string& strError);

std::unique_ptr<PlaybackOutput> OpenPulsePlayback(const std::string& strSink, const PcmFormat& format,
                                                  std::string& strError);
std::unique_ptr<PlaybackOutput> OpenAlsaPlayback(const std::string& strPcm, const PcmFormat& format,
                                                 std::string& strError);

}  // namespace projector
