#pragma once
// Turns frames of a loopback's layout into the stream's: integer or float
// samples of any container into integer samples of the stream's bits (8-bit
// unsigned, the others signed little-endian), and the channel count. Rates
// must match: a conversion of the rate is the system's to make or refuse.
//   bits: integers keep their top bits (shifted, no dither); floats scale by
//         2^(bits-1), round to nearest and clip to the range.
//   channels: to mono, the mean of all channels; from mono, copied to every
//             channel; otherwise the first channels, and silence past the source's.
#include <cstdint>
#include <vector>

#include "platform/LoopbackCapture.h"

class FrameConverter {
public:
    // False (and the converter unusable) when the layouts cannot be converted.
    bool Configure(const platform::LoopbackFormat& from, uint32_t nToSamplesPerSec, uint32_t nToChannels,
                   uint32_t nToBits);
    // Whether frames pass through unchanged.
    bool IsIdentity() const { return m_bIdentity; }
    uint32_t FromFrameBytes() const { return m_nFromFrameBytes; }
    uint32_t ToFrameBytes() const { return m_nToFrameBytes; }
    // Converts nFrames frames to pOut, which holds nFrames * ToFrameBytes().
    void Convert(const uint8_t* pIn, uint32_t nFrames, uint8_t* pOut) const;

private:
    // One sample as a value in [-1, 1) scaled by 2^31.
    int64_t ReadSample(const uint8_t* pSample) const;
    void WriteSample(int64_t nValue, uint8_t* pOut) const;

    platform::LoopbackFormat m_from;
    uint32_t m_nToChannels = 0;
    uint32_t m_nToBits = 0;
    uint32_t m_nFromFrameBytes = 0;
    uint32_t m_nToFrameBytes = 0;
    bool m_bIdentity = false;
};
