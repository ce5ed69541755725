// The cost of one VelmorinGetStatus call through the loaded libvelmorin.so
// (dlopen), in each situation a host reads it: idle, while a start connects
// to a refusing port (the start's thread busy in its connect), while the
// stream runs at 20 ms buffers (the recording thread sending, the receive
// thread taking acknowledgements), and after the stop. Each figure is the
// median over batches of calls on one thread, clock read per batch only.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "VelmorinLibrary.h"
#include "os_support/LoopbackSockets.h"
#include "projector/ProjectorEmulator.h"
#include "support/BenchPaths.h"
#include "support/Flags.h"
#include "support/Report.h"
#include "support/SpeakerRig.h"
#include "support/Statistics.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kChannels = 2;
constexpr int kBufferBytes20Ms = 3528;  // 20 ms of 44100 Hz stereo 16-bit
constexpr double kGoalNs = 1000.0;

// Nanoseconds per call: the median of nBatches batches of nCalls calls.
double MeasureNs(const VelmorinLibrary& library, int nBatches, int nCalls) {
    std::vector<double> vecNs;
    VelmorinStatus status{};
    uint64_t nSum = 0;  // keeps the reads from being optimised away
    for (int nBatch = 0; nBatch < nBatches; ++nBatch) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < nCalls; ++i) {
            library.GetStatus(status);
            nSum += status.chunks_sent;
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        vecNs.push_back(std::chrono::duration<double, std::nano>(elapsed).count() / nCalls);
    }
    if (nSum == UINT64_MAX) std::printf(" ");
    return Median(vecNs);
}

void Report(const char* szCase, double dNs) {
    PrintGoal(std::string("VelmorinGetStatus, ") + szCase, Fixed(dNs, 0) + " ns/call", "<= 1 us", dNs <= kGoalNs);
}

}  // namespace

int main(int argc, char** argv) {
    const Flags flags(argc, argv, {{"batches", 21}, {"calls", 20000}},
                      "the time of one VelmorinGetStatus call, idle, connecting, streaming and stopped");
    const int nBatches = static_cast<int>(flags.Number("batches"));
    const int nCalls = static_cast<int>(flags.Number("calls"));
    VelmorinLibrary library;
    if (!library.Load(LibraryPath())) {
        std::fprintf(stderr, "bench_status: %s\n", library.Error().c_str());
        return 1;
    }
    SpeakerRig speaker;
    if (!speaker.Start(kRate, kChannels, 600)) {
        std::fprintf(stderr, "bench_status: %s\n", speaker.Error().c_str());
        return 1;
    }
    setenv("PULSE_SERVER", speaker.ServerAddress().c_str(), 1);
    PrintSection("status: VelmorinGetStatus through libvelmorin.so (dlopen), one thread reading");

    Report("idle", MeasureNs(library, nBatches, nCalls));

    // A port that refuses (bound, not listening): the start tries it again
    // and again until the stop below.
    {
        const int nRefusing = loopback::OpenTcp();
        uint16_t nPort = 0;
        if (nRefusing < 0 || !loopback::BindAnyPort(nRefusing, nPort)) {
            std::fprintf(stderr, "bench_status: no refusing port\n");
            return 1;
        }
        std::thread start([&] { library.Start("127.0.0.1", nPort, kRate, kChannels, 16, kBufferBytes20Ms); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Report("while a start connects", MeasureNs(library, nBatches, std::min(nCalls, 2000)));
        library.Stop();
        start.join();
        loopback::Close(nRefusing);
    }

    projector::ProjectorEmulator emulator{projector::Options{}};
    if (emulator.Start() <= 0) {
        std::fprintf(stderr, "bench_status: %s\n", emulator.StartError().c_str());
        return 1;
    }
    if (library.Start("127.0.0.1", emulator.Port(), kRate, kChannels, 16, kBufferBytes20Ms) != 0) {
        std::fprintf(stderr, "bench_status: the start failed\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Report("streaming, 20 ms buffers", MeasureNs(library, nBatches, nCalls));
    VelmorinStatus status{};
    library.GetStatus(status);
    PrintFigure("chunks sent meanwhile", std::to_string(status.chunks_sent));
    library.Stop();
    Report("after the stop", MeasureNs(library, nBatches, nCalls));
    PrintNote("median of " + std::to_string(nBatches) + " batches of " + std::to_string(nCalls) + " calls each");
    return 0;
}
