// How long StartVelmorin and StopVelmorin take, and how long a reconnect
// takes, through the real libvelmorin.so (dlopen) against the in-process
// projector emulator, capturing from the PulseAudio virtual speaker at
// 48 kHz stereo.
//   start, stop: medians over the cycles (100 ms buffers); each cycle starts,
//     waits for the first chunk, then stops.
//   reconnect: the projector closes the connection; from its close to the
//     arrival of the first chunk on the library's new connection, in ms and
//     in buffer periods; median over the repetitions, per buffer size.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "VelmorinLibrary.h"
#include "projector/ProjectorEmulator.h"
#include "support/BenchPaths.h"
#include "support/Flags.h"
#include "support/Report.h"
#include "support/SpeakerRig.h"
#include "support/Statistics.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kRate = 48000;
constexpr uint32_t kChannels = 2;
constexpr uint32_t kBytesPerMs = kRate * kChannels * 2 / 1000;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

projector::Options EmulatorOptions() {
    projector::Options options;
    options.nKeepPcmBytes = 0;
    return options;
}

void MeasureStartStop(const VelmorinLibrary& library, int nCycles) {
    nCycles = std::max(nCycles, 2);
    constexpr uint32_t kBufferMs = 100;
    projector::ProjectorEmulator emulator(EmulatorOptions());
    if (emulator.Start() <= 0) {
        PrintNote("skipped: the emulator did not start: " + emulator.StartError());
        return;
    }
    std::vector<double> vecStart, vecStop, vecFirstChunk;
    for (int nCycle = 0; nCycle < nCycles; ++nCycle) {
        const uint64_t nChunks = emulator.Snapshot().totals.nChunks;
        const auto start = Clock::now();
        const int nStarted = library.Start("127.0.0.1", emulator.Port(), kRate, kChannels, 16, kBufferMs * kBytesPerMs);
        vecStart.push_back(MsSince(start));
        if (nStarted != 0 || !emulator.WaitForChunks(nChunks + 1, 5000)) {
            library.Stop();
            PrintNote("skipped: the stream did not run (start result " + std::to_string(nStarted) + ")");
            return;
        }
        vecFirstChunk.push_back(MsSince(start));
        const auto stop = Clock::now();
        library.Stop();
        vecStop.push_back(MsSince(stop));
        // The next start meets a projector that has seen this connection end.
        emulator.WaitForClosed(static_cast<uint32_t>(nCycle + 1), 5000);
    }
    // The first start also lists the devices and waits for the projector's version.
    PrintGoal("first start in this process", Fixed(vecStart.front(), 1) + " ms", "<= 10 ms", vecStart.front() <= 10);
    vecStart.erase(vecStart.begin());
    const double dStart = Median(vecStart), dStop = Median(vecStop);
    PrintGoal("start (median of " + std::to_string(nCycles - 1) + " more)",
              Fixed(dStart, 1) + " ms (max " + Fixed(*std::max_element(vecStart.begin(), vecStart.end()), 1) + ")",
              "<= 25 ms", dStart <= 25);
    PrintGoal("stop (median of " + std::to_string(nCycles) + ")",
              Fixed(dStop, 1) + " ms (max " + Fixed(*std::max_element(vecStop.begin(), vecStop.end()), 1) + ")",
              "<= 30 ms", dStop <= 30);
    PrintFigure("start -> first chunk (median)", Fixed(Median(vecFirstChunk), 1) + " ms at 100 ms buffers");
}

// The arrival of the first chunk on connection nIndex, or 0.
uint32_t FirstChunkArrival(const projector::ProjectorStats& stats, uint32_t nIndex) {
    for (const projector::ChunkRecord& record : stats.vecChunks) {
        if (record.nConnection == nIndex) return record.nArrivalMs;
    }
    return 0;
}

void MeasureReconnect(const VelmorinLibrary& library, uint32_t nBufferMs, int nRepetitions) {
    projector::ProjectorEmulator emulator(EmulatorOptions());
    if (emulator.Start() <= 0) {
        PrintNote("skipped: the emulator did not start: " + emulator.StartError());
        return;
    }
    const int nStarted =
        library.Start("127.0.0.1", emulator.Port(), kRate, kChannels, 16, static_cast<int>(nBufferMs * kBytesPerMs));
    if (nStarted != 0 || !emulator.WaitForChunks(2, 5000)) {
        library.Stop();
        PrintNote("skipped: the stream did not run (start result " + std::to_string(nStarted) + ")");
        return;
    }
    std::vector<double> vecReconnect;
    for (int nRep = 0; nRep < nRepetitions; ++nRep) {
        const uint32_t nServed = emulator.ConnectionsServed();
        emulator.DropConnection();
        // Up to 10 s, so a slow reconnect shows as a long one rather than none.
        const bool bBack = emulator.WaitUntil(
            [nServed](const projector::ProjectorStats& stats) {
                const projector::ConnectionStats* pNext = stats.Connection(nServed + 1);
                return pNext != nullptr && pNext->nChunks >= 2;
            },
            10000 + 4 * nBufferMs);
        const projector::ProjectorStats stats = emulator.Snapshot();
        const projector::ConnectionStats* pDropped = stats.Connection(nServed);
        const uint32_t nArrival = FirstChunkArrival(stats, nServed + 1);
        if (!bBack || pDropped == nullptr || nArrival == 0) {
            PrintNote("reconnect " + std::to_string(nRep + 1) + " at " + std::to_string(nBufferMs) +
                      " ms: no chunk on a new connection within 10 s");
            vecReconnect.push_back(10000);
            continue;
        }
        vecReconnect.push_back(static_cast<double>(nArrival) - pDropped->nClosedMs);
    }
    library.Stop();
    emulator.Stop();
    const double dMedian = Median(vecReconnect);
    const double dLimit = 2.0 * nBufferMs + 50;
    PrintGoal("reconnect " + std::to_string(nBufferMs) + " ms buffers",
              Fixed(dMedian, 0) + " ms = " + Fixed(dMedian / nBufferMs, 2) + " periods (max " +
                  Fixed(*std::max_element(vecReconnect.begin(), vecReconnect.end()), 0) + " ms)",
              "<= 2 periods + 50 ms (" + Fixed(dLimit, 0) + " ms)", dMedian <= dLimit);
}

}  // namespace

int main(int argc, char** argv) {
    const Flags flags(argc, argv, {{"cycles", 15}, {"reconnects", 5}},
                      "StartVelmorin and StopVelmorin durations and the reconnect after the projector closes");
    VelmorinLibrary library;
    if (!library.Load(LibraryPath())) {
        std::fprintf(stderr, "bench_start_stop: %s\n", library.Error().c_str());
        return 1;
    }
    SpeakerRig speaker;
    if (!speaker.Start(kRate, kChannels, 600)) {
        std::fprintf(stderr, "bench_start_stop: %s\n", speaker.Error().c_str());
        return 1;
    }
    // The library captures through the server's sources, as on a desktop.
    setenv("PULSE_SERVER", speaker.ServerAddress().c_str(), 1);
    PrintSection(
        "start, stop and reconnect: libvelmorin.so (dlopen), in-process emulator, virtual speaker "
        "(PulseAudio sources)");
    MeasureStartStop(library, static_cast<int>(flags.Number("cycles")));
    for (const uint32_t nBufferMs : {20u, 100u, 500u}) {
        MeasureReconnect(library, nBufferMs, static_cast<int>(flags.Number("reconnects")));
    }
    PrintNote("reconnect = the projector's close -> first chunk on the new connection; emulator clock, 1 ms steps");
    return 0;
}
