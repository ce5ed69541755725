#pragma once
// Deterministic music-like test audio: a short melody over a bass line,
// 16-bit little-endian PCM.
#include <cstdint>
#include <string>

// nSeconds of audio at nRate samples per second and nChannels (1 or 2).
std::string GenerateDemoMusic(int nSeconds, int nRate, int nChannels);

// Where the played audio sits inside a longer capture that may have silence
// around it: the byte offset of the first whole match, or -1.
long long FindPlayedAudio(const std::string& strCaptured, const std::string& strPlayed, int nFrameBytes);
