/*
 * Times the library's Stop call against a list of projector behaviours and judges the times
 * against fixed goals. RunStopSoak walks the cases, RunCase repeats one of them for the configured
 * rounds with an emulator started anew in each, and StopSoakReport turns the samples into text and
 * verdicts. A round starts the stream, brings on the hostile state, lets it settle and only then
 * starts the clock. A case that cannot run carries its reason in strSkipped and counts as neither
 * met nor missed.
 */
#include "StopSoak.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>

#include "CutLink.h"
#include "Figures.h"
#include "SoakInterrupt.h"
#include "SpeakerFeed.h"
#include "VelmorinLibrary.h"
#include "projector/ProjectorEmulator.h"

namespace {

using Clock = std::chrono::steady_clock;

// Both goals are inclusive and must hold together. The help text states the same 5 and 10 ms.
constexpr double kMedianGoalMs = 5.0;
constexpr double kMaxGoalMs = 10.0;
// How long the stream runs in the state of the case before the stop.
constexpr uint32_t kSettleMs = 700;
constexpr uint32_t kFirstChunksTimeoutMs = 10000;

double MsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Starts from default options, so a case spells out only what differs from the good projector.
projector::Options With(const std::function<void(projector::Options&)>& fnSet) {
    projector::Options options;
    fnSet(options);
    return options;
}

// One case: how the projector is set up, and what turns it hostile once the
// stream runs (nothing: it is hostile from the start).
struct StopCase {
    const char* szName;
    projector::Options options;
    bool bCutLink = false;
    // Called once the first chunks arrived (or at once for cases without chunks).
    std::function<void(projector::ProjectorEmulator&)> fnTurn;
    // False for the cases whose projector may take in too little to deliver three chunks; waiting
    // there could use up the whole timeout each round.
    bool bChunksFirst = true;  // wait for chunks before turning hostile
};

std::vector<StopCase> Cases() {
    using O = projector::Options;
    std::vector<StopCase> vecCases;
    vecCases.push_back({"good projector", O(), false, nullptr, true});
    vecCases.push_back(
        {"frames trickle (a byte every 4.5 s)", With([](O& o) { o.nTrickleMs = 4500; }), false, nullptr, false});
    vecCases.push_back(
        {"reads 2000 bytes a second", With([](O& o) { o.nReadBytesPerSecond = 2000; }), false, nullptr, false});
    vecCases.push_back({"never reads", With([](O& o) { o.bNeverRead = true; }), false, nullptr, false});
    vecCases.push_back({"stray bytes, slowly", With([](O& o) {
                            o.strayStream = projector::StrayStream::kSlow;
                            o.nStrayStreamMs = 100;
                        }),
                        false, nullptr, false});
    vecCases.push_back({"stray bytes flood", With([](O& o) { o.strayStream = projector::StrayStream::kFlood; }), false,
                        nullptr, false});
    vecCases.push_back({"no version", With([](O& o) { o.nVersion = projector::kNoVersion; }), false, nullptr, true});
    vecCases.push_back(
        {"no acknowledgements", With([](O& o) { o.ackMode = projector::AckMode::kNone; }), false, nullptr, true});
    vecCases.push_back({"stops reading for 5 s", With([](O& o) {
                            o.nPauseAfterChunks = 2;
                            o.nPauseMs = 5000;
                        }),
                        false, nullptr, true});
    vecCases.push_back(
        {"closes after 3 chunks, each connection", With([](O& o) { o.nCloseAfterChunks = 3; }), false, nullptr, true});
    // The refuse mode in the options only says how to refuse. The projector behaves well until
    // SetRefusing, so the stream can start first.
    vecCases.push_back({"refusing port (gone while streaming)",
                        With([](O& o) { o.refuseMode = projector::RefuseMode::kStopListening; }), false,
                        [](projector::ProjectorEmulator& emulator) {
                            // Refusal is switched on before the connection drops; the other way
                            // round, the library could reconnect to a projector that still
                            // accepts.
                            emulator.SetRefusing(true);
                            emulator.DropConnection();
                        },
                        true});
    vecCases.push_back({"accepts and closes at once (while streaming)",
                        With([](O& o) { o.refuseMode = projector::RefuseMode::kAcceptAndClose; }), false,
                        [](projector::ProjectorEmulator& emulator) {
                            emulator.SetRefusing(true);
                            emulator.DropConnection();
                        },
                        true});
    vecCases.push_back({"link cut while streaming", O(), true, nullptr, true});
    return vecCases;
}

// Gathers one stop time for each round whose start succeeded. An emulator that cannot start ends
// the whole case, whereas a failed library start costs only its round.
StopCaseResult RunCase(const SoakSettings& settings, const VelmorinLibrary& library, StopCase& c, CutLink& link) {
    StopCaseResult result;
    result.strName = c.szName;
    for (uint32_t nRound = 0; nRound < settings.nStopRounds && !SoakInterrupted(); ++nRound) {
        // Lives to the end of the round, so the emulator is still there while the library stops.
        std::unique_ptr<projector::ProjectorEmulator> pOwn;
        projector::ProjectorEmulator* pEmulator = nullptr;
        std::string strAddress = "127.0.0.1";
        if (c.bCutLink) {
            pEmulator = link.StartEmulator(c.options, result.strSkipped);
            if (pEmulator == nullptr) return result;
            strAddress = CutLink::kFarAddress;
        } else {
            pOwn = std::make_unique<projector::ProjectorEmulator>(c.options);
            if (pOwn->Start() <= 0) {
                result.strSkipped = "the emulator did not start: " + pOwn->StartError();
                return result;
            }
            pEmulator = pOwn.get();
        }
        const int nStart = library.Start(strAddress.c_str(), pEmulator->Port(), static_cast<int>(SpeakerFeed::kRate),
                                         static_cast<int>(SpeakerFeed::kChannels), 16, settings.nBufferBytes);
        // No stream ran, so no time is recorded; with every round ending here the case has no
        // samples and is reported as missed.
        if (nStart != 0) {
            ++result.nStartFailures;
            library.Stop();
            continue;
        }
        // A stream without three chunks in 10 s is counted as a failure, yet the round goes on and
        // its stop is still timed. One round can therefore add both a failure and a sample.
        if (c.bChunksFirst && !pEmulator->WaitForChunks(3, kFirstChunksTimeoutMs)) ++result.nStartFailures;
        if (c.fnTurn) c.fnTurn(*pEmulator);
        if (c.bCutLink) link.Cut();
        // An interrupt cuts this sleep short, but the stop below is still measured; the loop
        // condition then ends the case.
        SoakSleep(kSettleMs);
        // Read directly before the call, so setup and settling stay out of the figure.
        const auto stop = Clock::now();
        library.Stop();
        result.vecStopMs.push_back(MsBetween(stop, Clock::now()));
        if (c.bCutLink) {
            link.Mend();
            link.StopEmulator();
        }
        if (settings.bVerbose)
            std::fprintf(stderr, "velmorin-soak: stop, %s, round %u: %.2f ms\n", c.szName, nRound + 1,
                         result.vecStopMs.back());
    }
    return result;
}

}  // namespace

StopSoakResult RunStopSoak(const SoakSettings& settings, const VelmorinLibrary& library) {
    StopSoakResult result;
    CutLink link;
    std::string strLinkError;
    // The link is made once for the run. A failure here costs only the cut-link case, which is
    // listed with the reason.
    const bool bLink = link.Create(strLinkError);
    for (StopCase& c : Cases()) {
        // The cases finished so far stay in the result, and the report marks it as interrupted.
        if (SoakInterrupted()) break;
        if (c.bCutLink && !bLink) {
            result.vecCases.push_back({c.szName, {}, 0, strLinkError});
            continue;
        }
        std::fprintf(stderr, "velmorin-soak: stop against %s\n", c.szName);
        result.vecCases.push_back(RunCase(settings, library, c, link));
    }
    result.bInterrupted = SoakInterrupted();
    return result;
}

// Works from the collected result alone and measures nothing itself.
std::string StopSoakReport(const SoakSettings& settings, const StopSoakResult& result) {
    std::ostringstream out;
    out << "StopVelmorin while streaming (" << settings.nStopRounds << " rounds per case, " << settings.nBufferBytes
        << "-byte buffers, capture through " << (settings.strCapture == "pulse" ? "PulseAudio" : "ALSA") << ", stop "
        << kSettleMs << " ms into the case), ms:\n";
    uint32_t nMet = 0, nMissed = 0;
    for (const StopCaseResult& c : result.vecCases) {
        out << "  " << c.strName << ": ";
        if (!c.strSkipped.empty()) {
            out << "not measured (" << c.strSkipped << ")\n";
            continue;
        }
        // Sorts a copy, since the result is const.
        std::vector<double> vecSorted = c.vecStopMs;
        std::sort(vecSorted.begin(), vecSorted.end());
        // With an even count the upper of the two middle values is the median: ten samples use
        // index 5, the sixth smallest. Times of 1, 2, 3 up to 10 ms give a median of 6, which
        // misses the goal although the maximum of 10 meets it.
        const bool bMet =
            !vecSorted.empty() && vecSorted[vecSorted.size() / 2] <= kMedianGoalMs && vecSorted.back() <= kMaxGoalMs;
        out << Spread(c.vecStopMs, 2);
        if (c.nStartFailures != 0) out << " (" << c.nStartFailures << " starts failed or streamed nothing)";
        out << ": " << (bMet ? "met" : "MISSED") << "\n";
        (bMet ? nMet : nMissed) += 1;
    }
    out << "  goal: median <= " << Fixed(kMedianGoalMs, 0) << " ms and max <= " << Fixed(kMaxGoalMs, 0)
        << " ms in every case: " << nMet << " met, " << nMissed << " missed"
        << (result.bInterrupted ? " (interrupted)" : "") << "\n";
    return out.str();
}
