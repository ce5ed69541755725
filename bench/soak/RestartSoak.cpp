/*
 * Streams the speaker's counter audio through the library into an emulator, restarts the emulator
 * again and again and works out how much audio each restart cost. During the run the loop watches
 * only the newest connection and the lag, while the emulator's callback fills a FrameContinuity
 * with spans and jumps. After everything has stopped, Outcomes assigns these to restarts by
 * connection number, and the report turns the outcomes into spreads and a verdict. A failure to
 * start is kept in strError, a run cut short in strEndedEarly.
 */
#include "RestartSoak.h"

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <sstream>

#include "Figures.h"
#include "FrameContinuity.h"
#include "SoakInterrupt.h"
#include "SpeakerFeed.h"
#include "VelmorinLibrary.h"
#include "projector/ProjectorEmulator.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kFirstAudioTimeoutMs = 15000;
constexpr uint32_t kMissedInARowToGiveUp = 3;
// Polling only delays noticing a resume by about this long; the reported resume times come from
// the arrival time recorded with the chunk.
constexpr uint32_t kPollMs = 20;
// The report's text spells this out as 0.25 s, so both have to change together.
constexpr double kTargetSlackSeconds = 0.25;

// Two bytes per sample: at 48000 Hz and two channels, for example, a buffer of 19200 bytes would
// last 0.1 s.
double BufferSeconds(const SoakSettings& settings) {
    return static_cast<double>(settings.nBufferBytes) / (SpeakerFeed::kRate * SpeakerFeed::kChannels * 2);
}

long long MsSince(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Waits until audio comes from a connection newer than nConnection; false
// after nTimeoutMs or when interrupted.
bool WaitForAudioAfter(const FrameContinuity& continuity, uint32_t nConnection, uint32_t nTimeoutMs) {
    const auto began = Clock::now();
    while (continuity.LatestConnection() <= nConnection) {
        if (MsSince(began) >= nTimeoutMs || !SoakSleep(kPollMs)) return false;
    }
    return true;
}

double FramesToSeconds(uint64_t nFrames) { return static_cast<double>(nFrames) / SpeakerFeed::kRate; }

// What each restart cost. Restart i owns the connections after it up to the
// next restart, and with them every gap in the counter audio they brought.
std::vector<RestartOutcome> Outcomes(const SoakSettings& settings,
                                     const std::vector<projector::RestartRecord>& vecRecords,
                                     const std::vector<FrameContinuity::Span>& vecSpans,
                                     const std::vector<FrameContinuity::Jump>& vecJumps, const SpeakerFeed& speaker) {
    std::vector<RestartOutcome> vecOutcomes;
    for (size_t i = 0; i < vecRecords.size(); ++i) {
        const projector::RestartRecord& record = vecRecords[i];
        // If two restarts had 1 and 3 connections before them, the first owns connections 2 and 3
        // and the second all from 4 on; the last restart has no upper bound.
        const uint32_t nFirst = record.nConnectionsBefore;  // its connections: (nFirst, nLast]
        const uint32_t nLast = i + 1 < vecRecords.size() ? vecRecords[i + 1].nConnectionsBefore : UINT32_MAX;
        RestartOutcome outcome;
        outcome.nIndex = record.nIndex;
        outcome.nDownMs = record.nUpAtMs != 0 ? record.nUpAtMs - record.nDownAtMs : record.nDownMs;
        outcome.dLimitSeconds = outcome.nDownMs / 1000.0 + BufferSeconds(settings) + kTargetSlackSeconds;
        const FrameContinuity::Span* pAfter = nullptr;
        // Spans stand in order of arrival, so the first match is the connection that brought the
        // stream back.
        for (const FrameContinuity::Span& span : vecSpans) {
            if (span.nConnection > nFirst && span.nConnection <= nLast) {
                pAfter = &span;
                break;
            }
        }
        outcome.bResumed = pAfter != nullptr;
        // Left at 0 when the up time is unknown or the audio came before it, where the unsigned
        // difference would wrap.
        if (pAfter && record.nUpAtMs != 0 && pAfter->nFirstArrivalMs >= record.nUpAtMs) {
            outcome.nResumeAfterUpMs = pAfter->nFirstArrivalMs - record.nUpAtMs;
        }
        if (pAfter) {
            // Compares what was playing when the first frame arrived with that frame: at 5000
            // playing and 2000 arriving, the audio is 3000 frames late, though none of it need be
            // lost.
            const uint32_t nPlaying = speaker.PlayingAt(pAfter->firstArrival);
            outcome.dLagAtResumeSeconds = nPlaying > pAfter->nFirst ? FramesToSeconds(nPlaying - pAfter->nFirst) : 0.0;
        }
        for (const FrameContinuity::Jump& jump : vecJumps) {
            if (jump.nConnection <= nFirst || jump.nConnection > nLast) continue;
            // Both ends of a jump did arrive: from 100 to 481, the 380 frames between are missing.
            const double dSeconds = FramesToSeconds(jump.nTo - jump.nFrom - 1);
            outcome.dLostSeconds += dSeconds;
            // FrameContinuity records a jump and opens the new span from the same frame, so equal
            // values mark the gap at the resume; without such a jump dLostAtResumeSeconds stays 0.
            if (pAfter && jump.nTo == pAfter->nFirst) {
                outcome.dLostAtResumeSeconds = dSeconds;
            } else {
                ++outcome.nGapsAfterResume;
            }
        }
        vecOutcomes.push_back(outcome);
    }
    return vecOutcomes;
}

}  // namespace

RestartSoakResult RunRestartSoak(const SoakSettings& settings, const VelmorinLibrary& library, SpeakerFeed& speaker) {
    RestartSoakResult result;
    // Declared before the emulator and so destroyed after it, because the callback keeps a
    // reference to it.
    FrameContinuity continuity;
    projector::Options options;
    options.nKeepPcmBytes = 0;
    options.nMaxChunkRecords = 0;
    options.fnChunk = [&continuity](const projector::ChunkRecord& record, const uint8_t* pAudio) {
        continuity.Feed(record, pAudio);
    };
    projector::ProjectorEmulator emulator(options);
    if (emulator.Start() <= 0) {
        result.strError = "the emulator did not start: " + emulator.StartError();
        return result;
    }
    speaker.StartPlaying();
    const int nStart = library.Start("127.0.0.1", emulator.Port(), static_cast<int>(SpeakerFeed::kRate),
                                     static_cast<int>(SpeakerFeed::kChannels), 16, settings.nBufferBytes);
    // From here on an error no longer returns: it skips the restart loop, and the shared shutdown
    // below still runs.
    if (nStart != 0) {
        result.strError = "StartVelmorin returned " + std::to_string(nStart);
    } else if (!WaitForAudioAfter(continuity, 0, kFirstAudioTimeoutMs)) {
        result.strError = "no audio reached the emulator within " + std::to_string(kFirstAudioTimeoutMs) + " ms";
    }

    // How far behind the playing audio the arriving audio is, before each restart and at the end.
    std::vector<double> vecLags;
    const auto Lag = [&] {
        const uint32_t nPlaying = speaker.PlayingAt(Clock::now()), nArrived = continuity.LatestFrame();
        return nPlaying > nArrived ? FramesToSeconds(nPlaying - nArrived) : 0.0;
    };
    uint32_t nMissedInARow = 0;
    if (result.strError.empty()) SoakSleep(settings.nUpMs);
    for (uint32_t nRestart = 1; result.strError.empty() && nRestart <= settings.nRestarts; ++nRestart) {
        if (SoakInterrupted()) {
            result.strEndedEarly = "interrupted";
            break;
        }
        // The lag is taken before the restart and dropped again if that fails, so that vecLags[i]
        // keeps belonging to restart i.
        vecLags.push_back(Lag());
        if (!emulator.Restart(settings.nDownMs)) {
            vecLags.pop_back();
            result.strEndedEarly = "the emulator did not restart";
            break;
        }
        const projector::ProjectorStats stats = emulator.Snapshot();
        // The restart's own record tells how many connections came before it; the current count
        // may already include a quick reconnect. With 5 before and 6 served by now, waiting for
        // one above 6 would miss the resume.
        const uint32_t nBefore =
            stats.vecRestarts.empty() ? stats.nConnectionsServed : stats.vecRestarts.back().nConnectionsBefore;
        const bool bResumed = WaitForAudioAfter(continuity, nBefore, settings.nDownMs + settings.nResumeTimeoutMs);
        // Only misses in a row count: a dead stream would otherwise cost the full timeout at every
        // remaining restart, while one late resume does not end the run.
        nMissedInARow = bResumed ? 0 : nMissedInARow + 1;
        if (settings.bVerbose || nRestart % 10 == 0 || !bResumed) {
            std::fprintf(stderr, "velmorin-soak: restart %u of %u%s\n", nRestart, settings.nRestarts,
                         bResumed ? "" : ": the stream did not resume in time");
        }
        if (nMissedInARow >= kMissedInARowToGiveUp) {
            result.strEndedEarly =
                "the stream did not resume " + std::to_string(kMissedInARowToGiveUp) + " times in a row";
            break;
        }
        if (bResumed) SoakSleep(settings.nUpMs);
    }

    // One more lag than restarts: the last one closes the final restart and has to be read while
    // the stream still runs.
    vecLags.push_back(Lag());
    // The library stops first, so its stop is timed with speaker and emulator still running.
    const auto stopBegan = Clock::now();
    result.nStopResult = library.Stop();
    result.nStopMs = static_cast<uint32_t>(MsSince(stopBegan));
    speaker.StopPlaying();
    emulator.Stop();

    const projector::ProjectorStats stats = emulator.Snapshot();
    const std::vector<FrameContinuity::Span> vecSpans = continuity.Spans();
    const std::vector<FrameContinuity::Jump> vecJumps = continuity.Jumps();
    result.vecRestarts = Outcomes(settings, stats.vecRestarts, vecSpans, vecJumps, speaker);
    for (size_t i = 0; i < result.vecRestarts.size() && i + 1 < vecLags.size(); ++i) {
        result.vecRestarts[i].dLagBeforeSeconds = vecLags[i];
        result.vecRestarts[i].dLagAfterSeconds = vecLags[i + 1];
    }
    result.nConnections = stats.nConnectionsServed;
    result.nRepeatedFrames = continuity.RepeatedFrames();
    // Uses the running count, which goes on after the jump list has reached kMaxJumps, so it can
    // exceed the sum over the jumps.
    result.dLostSeconds = FramesToSeconds(continuity.LostFrames());
    if (!vecSpans.empty()) {
        uint32_t nLast = 0;
        for (const FrameContinuity::Span& span : vecSpans) nLast = std::max(nLast, span.nLast);
        // Only rising values open or extend a span, so the first span holds the lowest counter;
        // from 11 to 110, both included, makes 100 frames.
        result.dPlayedSeconds = FramesToSeconds(nLast - vecSpans.front().nFirst + 1);
    }
    // Connections up to the first restart's count belong to no restart, so Outcomes leaves their
    // gaps out; without any restart every recorded gap counts here.
    const uint32_t nBeforeRestarts =
        stats.vecRestarts.empty() ? UINT32_MAX : stats.vecRestarts.front().nConnectionsBefore;
    for (const FrameContinuity::Jump& jump : vecJumps) {
        if (jump.nConnection <= nBeforeRestarts)
            result.dLostBeforeRestartsSeconds += FramesToSeconds(jump.nTo - jump.nFrom - 1);
    }
    return result;
}

std::string RestartSoakReport(const SoakSettings& settings, const RestartSoakResult& result) {
    std::ostringstream out;
    out << "restart soak: " << settings.nRestarts << " projector restarts of " << settings.nDownMs << " ms, "
        << settings.nUpMs << " ms of streaming after each resume; " << SpeakerFeed::kRate << " Hz, "
        << SpeakerFeed::kChannels << " ch, 16 bit, buffer " << settings.nBufferBytes << " bytes ("
        << Fixed(BufferSeconds(settings)) << " s)\n";
    if (!result.strError.empty()) out << "  could not run: " << result.strError << "\n";
    if (!result.strEndedEarly.empty()) out << "  ended early: " << result.strEndedEarly << "\n";

    uint32_t nResumed = 0, nWithin = 0, nLate = 0;
    std::vector<double> vecLost, vecAtResume, vecAfterResume, vecBeyondDown, vecResume, vecGaps, vecLagAtResume,
        vecLagAfter;
    for (const RestartOutcome& outcome : result.vecRestarts) {
        if (!outcome.bResumed) continue;
        ++nResumed;
        nWithin += outcome.dLostSeconds <= outcome.dLimitSeconds;
        vecLost.push_back(outcome.dLostSeconds);
        vecAtResume.push_back(outcome.dLostAtResumeSeconds);
        vecAfterResume.push_back(outcome.dLostSeconds - outcome.dLostAtResumeSeconds);
        vecGaps.push_back(outcome.nGapsAfterResume);
        // Can be negative: with 2 s down and 1.5 s lost, half a second that played meanwhile still
        // arrived later.
        vecBeyondDown.push_back(outcome.dLostSeconds - outcome.nDownMs / 1000.0);
        vecResume.push_back(outcome.nResumeAfterUpMs / 1000.0);
        vecLagAtResume.push_back(outcome.dLagAtResumeSeconds);
        nLate += outcome.dLagAtResumeSeconds > BufferSeconds(settings) + kTargetSlackSeconds;
        vecLagAfter.push_back(outcome.dLagAfterSeconds);
    }
    const size_t nMade = result.vecRestarts.size();
    // Built from the requested down time, hence the word about; the count within target used each
    // restart's own limit.
    const double dLimit = settings.nDownMs / 1000.0 + BufferSeconds(settings) + kTargetSlackSeconds;
    out << "  resumed:             " << nResumed << " of " << nMade << " restarts (target: all " << settings.nRestarts
        << ")\n"
        << "  resumed after up:    " << Spread(vecResume) << " s\n"
        << "  lost per restart:    " << Spread(vecLost) << " s (until the next restart)\n"
        << "    at the resume:     " << Spread(vecAtResume) << " s\n"
        << "    after the resume:  " << Spread(vecAfterResume) << " s, in " << Spread(vecGaps, 0) << " gaps\n"
        << "  lost beyond down:    " << Spread(vecBeyondDown) << " s\n"
        << "  lag at the resume:   " << Spread(vecLagAtResume) << " s behind the playing audio; " << nLate
        << " resumed with audio older than buffer + 0.25 s (held by the capture device meanwhile, not lost)\n"
        << "  lag when next due:   " << Spread(vecLagAfter) << " s ("
        << (result.vecRestarts.empty() ? std::string("none") : Fixed(result.vecRestarts.front().dLagBeforeSeconds))
        << " s before the first restart)\n"
        << "  within target:       " << nWithin << " of " << nMade << " (lost at most down + buffer + 0.25 s, about "
        << Fixed(dLimit, 2) << " s)\n"
        << "  lost in total:       " << Fixed(result.dLostSeconds, 1) << " s of " << Fixed(result.dPlayedSeconds, 1)
        << " s played; before the first restart " << Fixed(result.dLostBeforeRestartsSeconds, 1) << " s; "
        << result.nRepeatedFrames << " frames repeated\n"
        << "  connections:         " << result.nConnections << " (the start's and "
        << (result.nConnections ? result.nConnections - 1 : 0) << " reconnects)\n"
        << "  final stop:          " << result.nStopMs << " ms, result " << result.nStopResult << "\n";
    // A run that ended early fails even if every restart made was fine, because the number made
    // must match the number asked.
    const bool bMet = result.strError.empty() && nMade == settings.nRestarts && nResumed == nMade && nWithin == nMade;
    out << "  target met:          " << (bMet ? "yes" : "no") << "\n";
    if (settings.bVerbose) {
        for (const RestartOutcome& o : result.vecRestarts) {
            out << "  restart " << o.nIndex << ": down " << o.nDownMs << " ms, ";
            if (o.bResumed) {
                out << "resumed " << Fixed(o.nResumeAfterUpMs / 1000.0) << " s after up, lost " << Fixed(o.dLostSeconds)
                    << " s (" << Fixed(o.dLostAtResumeSeconds) << " at the resume, " << o.nGapsAfterResume
                    << " gaps after; target " << Fixed(o.dLimitSeconds) << " s), lag " << Fixed(o.dLagBeforeSeconds)
                    << " -> " << Fixed(o.dLagAtResumeSeconds) << " -> " << Fixed(o.dLagAfterSeconds) << " s\n";
            } else {
                out << "not resumed\n";
            }
        }
    }
    return out.str();
}
