/*
 * Converts interleaved PCM frames to another channel count and sample width at an unchanged rate.
 * Configure has to accept the pair of formats before Convert is called. Convert copies the bytes
 * when both sides match; otherwise each sample is widened to a common signed 32-bit scale, mixed
 * or spread over the channels there, and narrowed to the target width.
 */
#include "capture/loopback/FrameConverter.h"

#include <cmath>
#include <cstring>

namespace {

// Held in 64 bits because 2^31 itself does not fit a signed 32-bit integer.
constexpr int64_t kFullScale = int64_t{1} << 31;

}  // namespace

bool FrameConverter::Configure(const platform::LoopbackFormat& from, uint32_t nToSamplesPerSec, uint32_t nToChannels,
                               uint32_t nToBits) {
    // Cleared first, so a refused configuration leaves a frame size of 0.
    m_nFromFrameBytes = 0;
    const uint32_t nBits = from.nContainerBits;
    const bool bFromBits = from.bFloat ? nBits == 32 : (nBits == 8 || nBits == 16 || nBits == 24 || nBits == 32);
    const bool bToBits = nToBits == 8 || nToBits == 16 || nToBits == 24 || nToBits == 32;
    if (!bFromBits || !bToBits || from.nChannels == 0 || nToChannels == 0) return false;
    if (from.nSamplesPerSec != nToSamplesPerSec) return false;
    m_from = from;
    m_nToChannels = nToChannels;
    m_nToBits = nToBits;
    m_nFromFrameBytes = from.nChannels * nBits / 8;
    m_nToFrameBytes = nToChannels * nToBits / 8;
    // Float is excluded because 32-bit float and 32-bit integer samples have equal size but
    // different meaning.
    m_bIdentity = !from.bFloat && nBits == nToBits && from.nChannels == nToChannels;
    return true;
}

int64_t FrameConverter::ReadSample(const uint8_t* pSample) const {
    switch (m_from.nContainerBits) {
        case 8:
            // 8-bit samples are unsigned around 128: 0 becomes -2^31 and 128 becomes 0.
            return (static_cast<int64_t>(pSample[0]) - 128) * (int64_t{1} << 24);
        case 16:
            return static_cast<int64_t>(static_cast<int16_t>(pSample[0] | (pSample[1] << 8))) * (int64_t{1} << 16);
        case 24: {
            // The three bytes fill the upper end, so their sign bit lands in bit 31: FF FF FF
            // reads as -256, which is -1 at 24 bits.
            const uint32_t nRaw =
                (uint32_t{pSample[0]} << 8) | (uint32_t{pSample[1]} << 16) | (uint32_t{pSample[2]} << 24);
            return static_cast<int32_t>(nRaw);
        }
        default:
            break;
    }
    uint32_t nRaw = 0;
    std::memcpy(&nRaw, pSample, sizeof nRaw);
    if (!m_from.bFloat) return static_cast<int32_t>(nRaw);
    float fValue = 0;
    std::memcpy(&fValue, &nRaw, sizeof fValue);
    // Limits are applied before the cast, since converting NaN or an out-of-range value to an
    // integer is undefined. The negated test catches NaN, which fails every comparison.
    if (!(fValue > -1.0f)) return -kFullScale;  // also NaN
    if (fValue >= 1.0f) return kFullScale - 1;
    return static_cast<int64_t>(static_cast<double>(fValue) * static_cast<double>(kFullScale));
}

void FrameConverter::WriteSample(int64_t nValue, uint8_t* pOut) const {
    // Floats round to the nearest step of the stream's bits; integers hold no
    // bits below it that a shift would drop other than their own low bits.
    const int nShift = static_cast<int>(32 - m_nToBits);
    // At 16 bits the shift is 16 and rounding adds 32768: 98304 (1.5 steps) gives 2 from float and
    // 1 from integer. At 32 bits there is no shift, and nShift - 1 would be negative.
    int64_t nScaled =
        m_from.bFloat && nShift > 0 ? (nValue + (int64_t{1} << (nShift - 1))) >> nShift : nValue >> nShift;
    const int64_t nMax = (int64_t{1} << (m_nToBits - 1)) - 1;
    // Rounding can pass the top: 2^31 - 1 rounds to 32768 at 16 bits and is held at 32767.
    if (nScaled > nMax) nScaled = nMax;
    if (nScaled < -nMax - 1) nScaled = -nMax - 1;
    const auto nBits = static_cast<uint32_t>(static_cast<int32_t>(nScaled));
    if (m_nToBits == 8) {
        pOut[0] = static_cast<uint8_t>(nScaled + 128);
        return;
    }
    // Lowest byte first, whatever the host's byte order.
    for (uint32_t i = 0; i < m_nToBits / 8; ++i) pOut[i] = static_cast<uint8_t>(nBits >> (8 * i));
}

void FrameConverter::Convert(const uint8_t* pIn, uint32_t nFrames, uint8_t* pOut) const {
    if (m_bIdentity) {
        std::memcpy(pOut, pIn, static_cast<size_t>(nFrames) * m_nFromFrameBytes);
        return;
    }
    const uint32_t nFromChannels = m_from.nChannels;
    const uint32_t nSampleBytes = m_from.nContainerBits / 8;
    const uint32_t nOutBytes = m_nToBits / 8;
    for (uint32_t nFrame = 0; nFrame < nFrames; ++nFrame) {
        const uint8_t* pFrame = pIn + static_cast<size_t>(nFrame) * m_nFromFrameBytes;
        uint8_t* pOutFrame = pOut + static_cast<size_t>(nFrame) * m_nToFrameBytes;
        if (m_nToChannels == 1 && nFromChannels > 1) {
            // Mono gets the average, not the sum, so loud channels cannot clip; 64 bits leave room
            // for adding them up.
            int64_t nSum = 0;
            for (uint32_t c = 0; c < nFromChannels; ++c) nSum += ReadSample(pFrame + size_t{c} * nSampleBytes);
            WriteSample(nSum / static_cast<int64_t>(nFromChannels), pOutFrame);
            continue;
        }
        for (uint32_t c = 0; c < m_nToChannels; ++c) {
            // A mono source feeds every output channel. Otherwise channels map by index: stereo to
            // four leaves the last two silent, and six to stereo drops the last four.
            int64_t nValue = 0;
            if (nFromChannels == 1) {
                nValue = ReadSample(pFrame);
            } else if (c < nFromChannels) {
                nValue = ReadSample(pFrame + size_t{c} * nSampleBytes);
            }
            WriteSample(nValue, pOutFrame + size_t{c} * nOutBytes);
        }
    }
}
