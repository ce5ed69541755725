#pragma once
// Known audio for capture tests: a 16-bit PCM pattern without silent samples,
// and raw files.
#include <cstdint>
#include <string>

// nFrames frames of 16-bit little-endian PCM: a tone plus a running counter,
// so every sample is non-zero and a copy is easy to find in a capture.
std::string MakeTestTone(uint32_t nFrames, uint32_t nChannels, uint32_t nSampleRate);

bool WriteBinaryFile(const std::string& strPath, const std::string& strBytes);
