#pragma once
// The soak's stop measurement: how long StopVelmorin takes while the library
// streams to a good projector, to each hostile projector the emulator plays,
// and while it reconnects to a port that refuses, to a projector that accepts
// and closes at once, and across a link cut mid-stream.
#include <string>
#include <vector>

#include "SoakSettings.h"

class VelmorinLibrary;

struct StopCaseResult {
    std::string strName;
    std::vector<double> vecStopMs;
    uint32_t nStartFailures = 0;  // starts that did not give the expected result
    std::string strSkipped;       // set: the case could not run (the reason)
};

struct StopSoakResult {
    std::vector<StopCaseResult> vecCases;
    bool bInterrupted = false;
};

StopSoakResult RunStopSoak(const SoakSettings& settings, const VelmorinLibrary& library);
std::string StopSoakReport(const SoakSettings& settings, const StopSoakResult& result);
