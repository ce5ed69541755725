// Throughput of AudioLink::SendAudioChunk over loopback into the in-process
// projector emulator, the cost of a log call that writes nothing, and of the
// peak level the pump takes of each captured buffer for the status.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "api/PeakLevel.h"
#include "audio_link/AudioLink.h"
#include "diag/LogWriter.h"
#include "projector/ProjectorEmulator.h"

namespace {

// Joins the transport's threads before the link part is destroyed.
class BenchLink : public AudioLink {
public:
    ~BenchLink() override { CloseAndJoinThreads(); }
};

void BM_SendAudioChunk(benchmark::State& state) {
    const uint32_t nBytes = static_cast<uint32_t>(state.range(0));
    projector::Options options;
    options.ackMode = projector::AckMode::kNone;  // no acknowledgement, so flow control never drops
    options.nKeepPcmBytes = 0;                    // count only: memory stays flat however long it runs
    options.nMaxChunkRecords = 0;
    projector::ProjectorEmulator emulator(options);
    const int32_t nPort = emulator.Start();
    if (nPort <= 0) {
        state.SkipWithError(emulator.StartError().c_str());
        return;
    }
    BenchLink link;
    std::vector<uint16_t> vecPort{static_cast<uint16_t>(nPort)};
    if (link.OpenConnect("127.0.0.1", vecPort, false, 5) != 0 || link.SendStreamFormat(44100, 2, 16) != 0) {
        state.SkipWithError("connect or announcement failed");
        return;
    }

    const std::vector<char> vecAudio(nBytes, 0x5A);
    int64_t nNotSent = 0;
    for (auto _ : state) {
        if (link.SendAudioChunk(nBytes, vecAudio.data()) != 0) ++nNotSent;
    }
    const int64_t nMessagesPerBuffer = (nBytes + 65535) / 65536;
    state.SetBytesProcessed(state.iterations() * nBytes);
    state.counters["messages/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * nMessagesPerBuffer), benchmark::Counter::kIsRate);
    state.counters["not_sent"] = static_cast<double>(nNotSent);

    // An orderly end: the emulator takes in what is still in the socket buffers.
    emulator.WaitForBytes(static_cast<uint64_t>(state.iterations() - nNotSent) * nBytes, 10000);
    link.CloseConnect();
}
BENCHMARK(BM_SendAudioChunk)->Arg(4096)->Arg(22050)->Arg(65536)->Arg(131072)->MinTime(0.3)->UseRealTime();

// The link's log when Velmorin.log is absent: a writer that was never opened.
void BM_LogCallDisabledWriter(benchmark::State& state) {
    LogWriter writer;
    int nSequence = 0;
    for (auto _ : state) {
        VLOG(&writer, LOG_DEBUG, "SendAudioChunk %d %d sock:%d", 65536, nSequence, 7);
        benchmark::DoNotOptimize(++nSequence);
    }
}
BENCHMARK(BM_LogCallDisabledWriter)->MinTime(0.2);

// An open writer whose maximum level is below the call's level.
void BM_LogCallAboveMaxLevel(benchmark::State& state) {
    LogWriter writer;
    writer.Open("/dev/null", LOG_INFO, true);
    int nSequence = 0;
    for (auto _ : state) {
        VLOG(&writer, LOG_DEBUG, "SendAudioChunk %d %d sock:%d", 65536, nSequence, 7);
        benchmark::DoNotOptimize(++nSequence);
    }
}
BENCHMARK(BM_LogCallAboveMaxLevel)->MinTime(0.2);

// A 16-bit buffer of the given size with quiet sound in it.
void BM_PeakLevel16Bit(benchmark::State& state) {
    std::vector<char> vecBuffer(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < vecBuffer.size(); ++i) vecBuffer[i] = static_cast<char>(i % 7 == 0 ? 3 : 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(PeakLevel(vecBuffer.data(), static_cast<uint32_t>(vecBuffer.size()), 16));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PeakLevel16Bit)->Arg(3840)->Arg(22050)->Arg(96000)->MinTime(0.2);

}  // namespace

BENCHMARK_MAIN();
