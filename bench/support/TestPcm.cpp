/*
 * Synthesises interleaved 16-bit samples, a tone plus noise; the fixed noise seed makes equal
 * arguments give equal bytes.
 */
#include "support/TestPcm.h"

#include <cmath>

std::string MakeTestPcm(uint32_t nRate, uint32_t nChannels, double dSeconds) {
    constexpr double kPi = 3.14159265358979323846;
    const uint64_t nFrames = static_cast<uint64_t>(dSeconds * nRate);
    std::string strPcm;
    strPcm.resize(nFrames * nChannels * 2);
    uint32_t nNoise = 12345;
    size_t nAt = 0;
    for (uint64_t nFrame = 0; nFrame < nFrames; ++nFrame) {
        const double dTime = static_cast<double>(nFrame) / nRate;
        for (uint32_t nChannel = 0; nChannel < nChannels; ++nChannel) {
            // Relies on unsigned arithmetic wrapping at 32 bits.
            nNoise = nNoise * 1103515245u + 12345u;
            const double dPitch = 220.0 * (nChannel + 1) * (1.0 + 0.25 * std::sin(2 * kPi * 0.1 * dTime));
            // The tone stays within 9000 and the noise within 128 either side, so the sum always
            // fits 16 bits.
            const int nSample = static_cast<int>(9000.0 * std::sin(2 * kPi * dPitch * dTime)) +
                                static_cast<int>((nNoise >> 16) % 257) - 128;
            // Low byte first: 300 is stored as 0x2C, 0x01.
            strPcm[nAt++] = static_cast<char>(nSample & 0xFF);
            strPcm[nAt++] = static_cast<char>((nSample >> 8) & 0xFF);
        }
    }
    return strPcm;
}
