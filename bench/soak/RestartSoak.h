#pragma once
// The soak's first measurement: projector restarts while the library streams the
// speaker's counter audio, and what each one cost.
#include <cstdint>
#include <string>
#include <vector>

#include "SoakSettings.h"

class SpeakerFeed;
class VelmorinLibrary;

struct RestartOutcome {
    uint32_t nIndex = 0;
    uint32_t nDownMs = 0;           // from dropping the connections to listening again
    bool bResumed = false;          // audio came again before the next restart (or the end)
    uint32_t nResumeAfterUpMs = 0;  // from listening again to the first audio after it
    // Played audio that never arrived, from the restart to the next one: the
    // gap where the stream resumed, and gaps after it (buffers dropped while a
    // backlog drained, for example).
    double dLostSeconds = 0;
    double dLostAtResumeSeconds = 0;
    uint32_t nGapsAfterResume = 0;
    double dLimitSeconds = 0;  // the target for dLostSeconds: down time + one buffer + 250 ms
    // How far the audio arriving lagged behind the audio playing: just before
    // the restart, when the stream resumed (audio a device held meanwhile
    // arrives late rather than not at all), and just before the next restart
    // (or the end).
    double dLagBeforeSeconds = 0;
    double dLagAtResumeSeconds = 0;
    double dLagAfterSeconds = 0;
};

struct RestartSoakResult {
    std::string strError;       // set: the measurement could not run
    std::string strEndedEarly;  // set: why fewer restarts were made than asked
    std::vector<RestartOutcome> vecRestarts;
    double dPlayedSeconds = 0;  // counter audio spanned from the first frame received to the last
    double dLostSeconds = 0;    // of it, never received
    double dLostBeforeRestartsSeconds = 0;
    uint64_t nRepeatedFrames = 0;
    uint32_t nConnections = 0;  // the library's connections to the emulator
    uint32_t nStopMs = 0;       // StopVelmorin at the end
    int nStopResult = 0;
};

RestartSoakResult RunRestartSoak(const SoakSettings& settings, const VelmorinLibrary& library, SpeakerFeed& speaker);
std::string RestartSoakReport(const SoakSettings& settings, const RestartSoakResult& result);
