/*
 * Builds PCM whose 4-byte frames carry their own number, and uses that number to find where
 * received audio sits in its source. Maker and checker share one rule, value = frame index + 1,
 * and both copy the value in the machine's own byte order.
 */
#include "support/FramePattern.h"

#include <cstring>

std::string MakeFrameCounterPcm(uint32_t nFrames, uint32_t nFirstFrame) {
    std::string strPcm(static_cast<size_t>(nFrames) * 4, '\0');
    for (uint32_t i = 0; i < nFrames; ++i) {
        const uint32_t nValue = nFirstFrame + i + 1;  // never a zero frame
        std::memcpy(&strPcm[static_cast<size_t>(i) * 4], &nValue, 4);
    }
    return strPcm;
}

uint32_t FrameCounterValue(const uint8_t* pFrame) {
    uint32_t nValue = 0;
    std::memcpy(&nValue, pFrame, 4);
    return nValue;
}

long CheckWholeSourceBuffers(const std::vector<uint8_t>& vecReceived, const std::string& strSource, size_t nBufferBytes,
                             std::string& strProblem) {
    long nChecked = 0;
    long long nLastOffset = -1;
    for (size_t nAt = 0; nAt + nBufferBytes <= vecReceived.size(); nAt += nBufferBytes) {
        const uint8_t* pBuffer = vecReceived.data() + nAt;
        uint32_t nFirstFrame = 0;
        std::memcpy(&nFirstFrame, pBuffer, 4);
        // The source must begin at frame 0. With 4096-byte buffers, a first value of 1025 gives
        // offset 1024 * 4 = 4096, the second buffer.
        const long long nOffset = (static_cast<long long>(nFirstFrame) - 1) * 4;
        // A silent first frame (offset -4) or one past the source ends the check without failing
        // it.
        if (nOffset < 0 || static_cast<size_t>(nOffset) + nBufferBytes > strSource.size()) break;
        if (nOffset % static_cast<long long>(nBufferBytes) != 0 || nOffset <= nLastOffset ||
            std::memcmp(pBuffer, strSource.data() + nOffset, nBufferBytes) != 0) {
            strProblem = "received buffer " + std::to_string(nAt / nBufferBytes) + " is not a whole source buffer";
            return -1;
        }
        nLastOffset = nOffset;
        ++nChecked;
    }
    return nChecked;
}
