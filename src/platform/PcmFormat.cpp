/*
 * Accepts a wave format only if it is PCM and its derived fields agree with its basic ones.
 */
#include "platform/WaveIn.h"

namespace platform {

bool IsValidPcmFormat(const WAVEFORMATEX& format) {
    if (format.wFormatTag != WAVE_FORMAT_PCM) return false;
    if (format.nChannels == 0 || format.nSamplesPerSec == 0) return false;
    const uint32_t nBits = format.wBitsPerSample;
    if (nBits != 8 && nBits != 16 && nBits != 24 && nBits != 32) return false;
    if (format.nBlockAlign != format.nChannels * (nBits / 8)) return false;
    // 16-bit stereo at 44100 needs block align 4 and 176400 bytes per second; the 64-bit product
    // cannot wrap into a false match.
    return format.nAvgBytesPerSec == static_cast<uint64_t>(format.nBlockAlign) * format.nSamplesPerSec;
}

}  // namespace platform
