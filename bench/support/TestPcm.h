#pragma once
// Generated 16-bit little-endian PCM: a tone with a slow sweep and a little
// noise in every channel, never silent.
#include <cstdint>
#include <string>

std::string MakeTestPcm(uint32_t nRate, uint32_t nChannels, double dSeconds);
