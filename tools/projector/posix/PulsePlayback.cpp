// Playback into a PulseAudio sink through the simple API: each write returns
// once the server's buffer (a quarter of a second) has room, so it plays in
// real time.
#include <pulse/error.h>
#include <pulse/simple.h>

#include "audio_link/PcmSample.h"
#include "projector/PlaybackOutput.h"

namespace projector {

namespace {

// Owns the connection to the server: the destructor frees it, and copying is deleted so that
// happens once.
class PulsePlayback : public PlaybackOutput {
public:
    PulsePlayback(pa_simple* pSimple, std::string strName) : m_pSimple(pSimple), m_strName(std::move(strName)) {}
    ~PulsePlayback() override { pa_simple_free(m_pSimple); }
    PulsePlayback(const PulsePlayback&) = delete;
    PulsePlayback& operator=(const PulsePlayback&) = delete;

    bool Write(const uint8_t* pBytes, size_t nBytes) override {
        int nError = 0;
        // The call takes the whole buffer or fails, so there is no partial count to loop over as
        // with ALSA. The error code is dropped; the caller learns only of the failure.
        return pa_simple_write(m_pSimple, pBytes, nBytes, &nError) >= 0;
    }
    std::string Name() const override { return m_strName; }

private:
    pa_simple* m_pSimple;
    std::string m_strName;
};

bool SampleFormatFor(uint32_t nBits, pa_sample_format_t& sampleFormat) {
    static const pa_sample_format_t kFormats[4] = {PA_SAMPLE_U8, PA_SAMPLE_S16LE, PA_SAMPLE_S24LE, PA_SAMPLE_S32LE};
    return pcm_sample::ForBits(nBits, kFormats, sampleFormat);
}

}  // namespace

std::unique_ptr<PlaybackOutput> OpenPulsePlayback(const std::string& strSink, const PcmFormat& format,
                                                  std::string& strError) {
    pa_sample_spec sampleSpec{};
    sampleSpec.rate = format.nSampleRate;
    sampleSpec.channels = static_cast<uint8_t>(format.nChannels);
    // The order matters: SampleFormatFor fills in the format that pa_sample_spec_valid then reads.
    // The channel limit is tested on the uncut count, because the cast to uint8_t would turn 258
    // channels into a valid-looking 2.
    if (!SampleFormatFor(format.nBitsPerSample, sampleSpec.format) || format.nChannels > PA_CHANNELS_MAX ||
        !pa_sample_spec_valid(&sampleSpec)) {
        strError = "PulseAudio cannot play " + std::to_string(format.nSampleRate) + " Hz, " +
                   std::to_string(format.nChannels) + " channels, " + std::to_string(format.nBitsPerSample) + " bits";
        return nullptr;
    }
    pa_buffer_attr attr;
    // The value -1 leaves a field to the server's default; only tlength, the target fill of the
    // playback buffer, is chosen here.
    attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<uint32_t>(-1);
    // For 48000 Hz 16-bit stereo, 192000 bytes a second, a quarter of a second is 48000 bytes.
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(250000, &sampleSpec));
    int nError = 0;
    // A null server means the default one, and a null sink name its default sink, so an empty
    // strSink is passed as null. The null channel map asks for the default layout.
    pa_simple* pSimple =
        pa_simple_new(nullptr, "velmorin-projector", PA_STREAM_PLAYBACK, strSink.empty() ? nullptr : strSink.c_str(),
                      "received audio", &sampleSpec, nullptr, &attr, &nError);
    if (pSimple == nullptr) {
        strError = "PulseAudio: cannot play into " +
                   (strSink.empty() ? std::string("the default sink") : "sink " + strSink) + ": " + pa_strerror(nError);
        return nullptr;
    }
    return std::make_unique<PulsePlayback>(pSimple, "PulseAudio " + (strSink.empty() ? std::string("default sink")
                                                                                     : "sink " + strSink));
}

}  // namespace projector
