/*
 * Computes each sample from its frame and channel number alone, interleaves the channels within a
 * frame, and writes byte strings to disk without text conversion.
 */
#include "support/TestAudio.h"

#include <cmath>
#include <fstream>

std::string MakeTestTone(uint32_t nFrames, uint32_t nChannels, uint32_t nSampleRate) {
    std::string strBytes;
    strBytes.reserve(static_cast<size_t>(nFrames) * nChannels * 2);
    const double kPi = 3.14159265358979323846;
    for (uint32_t nFrame = 0; nFrame < nFrames; ++nFrame) {
        for (uint32_t nChannel = 0; nChannel < nChannels; ++nChannel) {
            // Channel 0 gets 440 Hz and channel 1 gets 880 Hz, so the channels can be told apart.
            const double dTone = 9000.0 * std::sin(2.0 * kPi * 440.0 * (nChannel + 1) * nFrame / nSampleRate);
            // 11000 to 30000: never zero, never clipped.
            const int32_t nSample =
                static_cast<int32_t>(dTone) + static_cast<int32_t>((nFrame * 7 + nChannel) % 997) + 20000;
            // Split by hand to be low byte first on any host: the first sample, 20000 or 0x4E20,
            // becomes 0x20, 0x4E.
            const uint16_t nBits = static_cast<uint16_t>(nSample);
            strBytes.push_back(static_cast<char>(nBits & 0xFF));
            strBytes.push_back(static_cast<char>(nBits >> 8));
        }
    }
    return strBytes;
}

bool WriteBinaryFile(const std::string& strPath, const std::string& strBytes) {
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out.write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
    return static_cast<bool>(out);
}
