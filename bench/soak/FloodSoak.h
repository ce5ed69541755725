#pragma once
// The soak's flood measurement: a projector in a child process that streams
// normally on its side (version first, reads every chunk) while it floods the
// library with random bytes, acknowledgements or junk frames, paced at a
// given rate (a saturated 100 Mbit/s link: 12.5 MB/s) and once unpaced. Per
// flood: this process's CPU (the library's threads and its sound client; the
// main thread sleeps), how fast the library's log grows, and how much of the
// audio still arrived.
#include <cstdint>
#include <string>
#include <vector>

#include "SoakSettings.h"

class VelmorinLibrary;

struct FloodCaseResult {
    std::string strName;
    uint64_t nRateBytesPerSecond = 0;  // 0: unpaced
    double dSeconds = 0;
    double dFloodMBps = 0;   // what the projector got out
    double dCpuPercent = 0;  // of one core
    double dLogKBps = 0;     // growth of Velmorin.log
    double dAudioShare = 0;  // audio bytes received / audio bytes captured in the window
    std::string strError;
};

struct FloodSoakResult {
    std::vector<FloodCaseResult> vecCases;
    std::string strError;
};

// The library must have been loaded with its log in strLogPath's folder.
FloodSoakResult RunFloodSoak(const SoakSettings& settings, const VelmorinLibrary& library,
                             const std::string& strLogPath);
std::string FloodSoakReport(const SoakSettings& settings, const FloodSoakResult& result);
