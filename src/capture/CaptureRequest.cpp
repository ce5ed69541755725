#include "capture/CaptureRequest.h"

bool CaptureRequestFits(int32_t nSampleRate, int32_t nChannels, int32_t nBitsPerSample, int32_t nBufferBytes,
                        CaptureFormat* pFormat) {
    if (nSampleRate <= 0 || nChannels <= 0 || nChannels > 0xFFFF || nBufferBytes <= 0) return false;
    if (nBitsPerSample != 8 && nBitsPerSample != 16 && nBitsPerSample != 24 && nBitsPerSample != 32) return false;
    const uint64_t nFrameBytes = static_cast<uint64_t>(nChannels) * static_cast<uint64_t>(nBitsPerSample / 8);
    if (nFrameBytes > 0xFFFF || nFrameBytes * static_cast<uint64_t>(nSampleRate) > 0xFFFFFFFFu) return false;
    if (static_cast<uint64_t>(nBufferBytes) < nFrameBytes ||
        static_cast<uint32_t>(nBufferBytes) > kMaxCaptureBufferBytes)
        return false;
    pFormat->nSamplesPerSec = static_cast<uint32_t>(nSampleRate);
    pFormat->nChannels = static_cast<uint32_t>(nChannels);
    pFormat->nBitsPerSample = static_cast<uint32_t>(nBitsPerSample);
    return true;
}
