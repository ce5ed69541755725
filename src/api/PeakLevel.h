#pragma once
// The peak of a captured buffer of PCM samples, in millionths of full scale:
// 0 only when every sample is at zero (8-bit samples centre on 128).
#include <cstdint>

uint32_t PeakLevel(const char* pData, uint32_t nBytes, int32_t nBitsPerSample);
