#pragma once
// The soak's second measurement: StartVelmorin/StopVelmorin cycles against the projector
// emulator in a child process, and the resources of this process before and after.
#include <cstdint>
#include <string>
#include <vector>

#include "SoakSettings.h"

class VelmorinLibrary;

struct ProcessFigures {
    int nDescriptors = 0;
    int nThreads = 0;
    int64_t nResidentBytes = 0;
};

struct CycleSoakResult {
    std::string strError;  // set: the measurement could not run
    bool bInterrupted = false;
    uint32_t nCycles = 0;  // made after the warm-up cycle
    uint32_t nStartFailures = 0;
    int nFirstStartFailure = 0;
    uint32_t nStopFailures = 0;
    std::vector<double> vecStartMs;
    std::vector<double> vecStopMs;
    ProcessFigures before;  // after the warm-up cycle
    ProcessFigures after;
    std::string strEmulatorSummary;  // its first summary line
};

CycleSoakResult RunCycleSoak(const SoakSettings& settings, const VelmorinLibrary& library);
std::string CycleSoakReport(const SoakSettings& settings, const CycleSoakResult& result);
