/*
 * Finds the loudest sample of a buffer and scales it to 0 to 1000000. PeakLevel picks a scan by
 * sample width; the scan takes the largest distance from the zero point, and Scaled divides it by
 * the magnitude of the most negative sample. Trailing bytes that do not fill a sample are ignored,
 * and no state is kept between buffers.
 */
#include "api/PeakLevel.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint64_t kFullScale = 1000000;

// nPeak of nMax as millionths, at least 1 for any sound at all.
uint32_t Scaled(uint64_t nPeak, uint64_t nMax) {
    if (nPeak == 0) return 0;
    // The 64-bit product cannot overflow: 2^31 times 1000000 is about 2.1e15. Half scale, 16384 of
    // 32768, gives 500000.
    const uint64_t nScaled = nPeak * kFullScale / nMax;
    // A 24-bit peak of 1 divides down to 0; returning 1 keeps 0 for pure silence.
    if (nScaled == 0) return 1;
    return static_cast<uint32_t>(nScaled > kFullScale ? kFullScale : nScaled);
}

uint32_t Peak8(const unsigned char* pData, uint32_t nBytes) {
    uint32_t nPeak = 0;
    for (uint32_t i = 0; i < nBytes; ++i) {
        // 8-bit samples are unsigned around 128: byte 0 has magnitude 128, full scale, while byte
        // 255 has 127 and gives 992187.
        const int32_t nValue = static_cast<int32_t>(pData[i]) - 128;
        const auto nMagnitude = static_cast<uint32_t>(nValue < 0 ? -nValue : nValue);
        nPeak = nMagnitude > nPeak ? nMagnitude : nPeak;
    }
    return Scaled(nPeak, 128);
}

uint32_t Peak16(const char* pData, uint32_t nBytes) {
    // The highest and lowest sample apart: two plain reductions, which the
    // compiler turns into vector code.
    int16_t nHigh = 0;
    int16_t nLow = 0;
    for (uint32_t i = 0; i + 2 <= nBytes; i += 2) {
        int16_t nSample = 0;
        // Copied because pData need not be aligned for int16_t.
        std::memcpy(&nSample, pData + i, sizeof nSample);
        nHigh = nSample > nHigh ? nSample : nHigh;
        nLow = nSample < nLow ? nSample : nLow;
    }
    // Negated in 32 bits, since 32768, the magnitude of the lowest sample, does not fit int16_t.
    const auto nPeak = static_cast<uint32_t>(std::max<int32_t>(nHigh, -static_cast<int32_t>(nLow)));
    return Scaled(nPeak, 32768);
}

uint32_t Peak24(const unsigned char* pData, uint32_t nBytes) {
    uint32_t nPeak = 0;
    for (uint32_t i = 0; i + 3 <= nBytes; i += 3) {
        const auto nRaw = static_cast<uint32_t>(pData[i] | (pData[i + 1] << 8) | (pData[i + 2] << 16));
        // Moves the sign bit 23 up to bit 31 and shifts back to extend it: bytes FF FF FF become
        // -1.
        const int32_t nValue = static_cast<int32_t>(nRaw << 8) >> 8;
        const auto nMagnitude = static_cast<uint32_t>(nValue < 0 ? -nValue : nValue);
        nPeak = nMagnitude > nPeak ? nMagnitude : nPeak;
    }
    return Scaled(nPeak, 1u << 23);
}

uint32_t Peak32(const char* pData, uint32_t nBytes) {
    uint64_t nPeak = 0;
    for (uint32_t i = 0; i + 4 <= nBytes; i += 4) {
        int32_t nSample = 0;
        std::memcpy(&nSample, pData + i, sizeof nSample);
        // Widened first, because negating the lowest int32_t would overflow.
        const int64_t nValue = nSample;
        const auto nMagnitude = static_cast<uint64_t>(nValue < 0 ? -nValue : nValue);
        nPeak = nMagnitude > nPeak ? nMagnitude : nPeak;
    }
    return Scaled(nPeak, 1ull << 31);
}

}  // namespace

uint32_t PeakLevel(const char* pData, uint32_t nBytes, int32_t nBitsPerSample) {
    switch (nBitsPerSample) {
        case 8:
            return Peak8(reinterpret_cast<const unsigned char*>(pData), nBytes);
        case 16:
            return Peak16(pData, nBytes);
        case 24:
            return Peak24(reinterpret_cast<const unsigned char*>(pData), nBytes);
        case 32:
            return Peak32(pData, nBytes);
        default:
            // Another width: any byte that is not zero is sound, of unknown level.
            for (uint32_t i = 0; i < nBytes; ++i) {
                if (pData[i] != 0) return 1;
            }
            return 0;
    }
}
