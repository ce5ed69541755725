// Playback into an ALSA PCM: blocking writes of whole frames with a quarter
// of a second of buffer, so it plays in real time.
#include <alsa/asoundlib.h>

#include "audio_link/PcmSample.h"
#include "projector/PlaybackOutput.h"

namespace projector {

namespace {

// Owns an open, configured PCM handle from construction on: the destructor closes it, and copying
// is deleted so it cannot be closed twice.
class AlsaPlayback : public PlaybackOutput {
public:
    AlsaPlayback(snd_pcm_t* pPcm, size_t nFrameBytes, std::string strName)
        : m_pPcm(pPcm), m_nFrameBytes(nFrameBytes), m_strName(std::move(strName)) {}
    ~AlsaPlayback() override { snd_pcm_close(m_pPcm); }
    AlsaPlayback(const AlsaPlayback&) = delete;
    AlsaPlayback& operator=(const AlsaPlayback&) = delete;

    bool Write(const uint8_t* pBytes, size_t nBytes) override {
        // ALSA counts in frames, not bytes: 4096 bytes of 4-byte frames are 1024 frames. The frame
        // size must not be zero.
        snd_pcm_uframes_t nFrames = nBytes / m_nFrameBytes;
        while (nFrames > 0) {
            const snd_pcm_sframes_t nWritten = snd_pcm_writei(m_pPcm, pBytes, nFrames);
            if (nWritten < 0) {
                // An underrun (nothing came in time) is recovered; the rest ends the output.
                if (snd_pcm_recover(m_pPcm, static_cast<int>(nWritten), 1) < 0) return false;
                // A failed write took no frames, so pBytes and nFrames are unchanged and the same
                // audio is tried again.
                continue;
            }
            // A write may take fewer frames than asked; the loop goes on with the rest.
            pBytes += static_cast<size_t>(nWritten) * m_nFrameBytes;
            nFrames -= static_cast<snd_pcm_uframes_t>(nWritten);
        }
        return true;
    }
    std::string Name() const override { return m_strName; }

private:
    snd_pcm_t* m_pPcm;
    size_t m_nFrameBytes;
    std::string m_strName;
};

void DiscardAlsaError(const char*, int, const char*, int, const char*, ...) {}

bool PcmFormatFor(uint32_t nBits, snd_pcm_format_t& pcmFormat) {
    // S24_3LE is the packed 24-bit layout of three bytes a sample, which agrees with the bits / 8
    // used for the frame size below.
    static const snd_pcm_format_t kFormats[4] = {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S24_3LE,
                                                 SND_PCM_FORMAT_S32_LE};
    return pcm_sample::ForBits(nBits, kFormats, pcmFormat);
}

}  // namespace

std::unique_ptr<PlaybackOutput> OpenAlsaPlayback(const std::string& strPcm, const PcmFormat& format,
                                                 std::string& strError) {
    const std::string strName = strPcm.empty() ? "default" : strPcm;
    snd_pcm_format_t pcmFormat = SND_PCM_FORMAT_UNKNOWN;
    if (!PcmFormatFor(format.nBitsPerSample, pcmFormat)) {
        strError = "ALSA cannot play " + std::to_string(format.nBitsPerSample) + "-bit samples";
        return nullptr;
    }
    snd_pcm_t* pPcm = nullptr;
    int nResult = snd_pcm_open(&pPcm, strName.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (nResult >= 0) {
        // The last two arguments allow ALSA to resample in software and ask for a latency of
        // 250000 microseconds.
        nResult = snd_pcm_set_params(pPcm, pcmFormat, SND_PCM_ACCESS_RW_INTERLEAVED, format.nChannels,
                                     format.nSampleRate, 1, 250000);
        // No object owns the handle yet, so it is closed here; nResult keeps the error for the
        // message below.
        if (nResult < 0) snd_pcm_close(pPcm);
    }
    if (nResult < 0) {
        strError = "ALSA: cannot play into " + strName + ": " + snd_strerror(nResult);
        return nullptr;
    }
    // One sample for each channel: 16-bit stereo gives 2 * 2 = 4 bytes.
    const size_t nFrameBytes = static_cast<size_t>(format.nChannels) * (format.nBitsPerSample / 8);
    return std::make_unique<AlsaPlayback>(pPcm, nFrameBytes, "ALSA device " + strName);
}

// The handler is global to the ALSA library, so this silences its own messages for the whole
// process; failures still come back as return codes.
void QuietPlaybackLibraries() { snd_lib_error_set_handler(DiscardAlsaError); }

}  // namespace projector
