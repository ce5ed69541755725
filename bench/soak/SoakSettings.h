#pragma once
// The command line of velmorin-soak.
#include <cstdint>
#include <string>

struct SoakSettings {
    uint32_t nRestarts = 100;           // projector restarts while streaming; 0 skips them
    uint32_t nDownMs = 1000;            // each restart's down time
    uint32_t nUpMs = 1000;              // streaming after each resume before the next restart
    uint32_t nResumeTimeoutMs = 30000;  // a restart not resumed this long after the projector is up counts as missed
    uint32_t nCycles = 1000;            // StartVelmorin/StopVelmorin cycles; 0 skips them
    uint32_t nCycleStreamMs = 0;        // streaming in each cycle between start and stop
    uint32_t nStopRounds = 10;          // stops measured per case (good and hostile projectors); 0 skips them
    uint32_t nFloodSeconds = 0;         // each flood's window; 0 skips them (they turn on the library's log)
    int32_t nBufferBytes = 17640;       // the capture buffer: a tenth of a second
    std::string strLibrary;             // empty: the build tree's libvelmorin.so
    std::string strCapture = "alsa";    // the library's capture backend: "alsa" or "pulse"
    bool bVerbose = false;              // a line per restart
    bool bHelp = false;
};

// False with a one-line reason for an unknown flag or a bad value.
bool ParseSoakSettings(int argc, const char* const* argv, SoakSettings& settings, std::string& strError);
std::string SoakHelpText();
