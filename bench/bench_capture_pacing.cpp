// How fast captured audio arrives, in seconds of audio per second of wall time
// (counter "pace"): about 1 from the PulseAudio virtual speaker (real time),
// far above 1 from the ALSA virtual microphone (a file, not paced). Also the
// time a start and a stop take.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "capture/alsa/AlsaSource.h"
#include "os_support/ChildProcess.h"
#include "os_support/SpeakerDaemon.h"
#include "support/BenchPaths.h"
#include "support/TempFolder.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts bytes and notes when the first and the latest buffer came.
class PaceSink : public CaptureSink {
public:
    void OnCapturedData(const char*, uint32_t nBytes) override {
        const auto now = Clock::now();
        if (m_nBytes.load() == 0) m_first = now;
        m_last = now;
        m_nBytes += nBytes;
    }
    std::atomic<uint64_t> m_nBytes{0};
    Clock::time_point m_first, m_last;
};

// A temporary folder with the ALSA configuration of one fixture.
class Fixture {
public:
    bool StartSpeaker() {
        return m_folder.Ok() && m_speaker.Start(m_folder.Path(), 48000, 2) &&
               setenv("ALSA_CONFIG_PATH", m_speaker.ConfigPath().c_str(), 1) == 0;
    }
    bool StartMic(size_t nBytes) {
        const std::string strRaw = m_folder.File("mic.raw");
        const std::string strConfig = m_folder.File("mic.conf");
        ChildProcess::Streams streams;
        streams.nStdout = ChildProcess::kNull;
        return m_folder.Ok() && WriteFile(strRaw, std::string(nBytes, '\x11')) &&
               RunProgram({"bash", ScriptPath("alsa-virtual-mic.sh"), strRaw, strConfig}, streams).nExitCode == 0 &&
               setenv("ALSA_CONFIG_PATH", strConfig.c_str(), 1) == 0;
    }

private:
    TempFolder m_folder;
    SpeakerDaemon m_speaker{ScriptPath("virtual-speaker.sh")};  // stopped before the folder goes
};

void MeasurePace(benchmark::State& state, double dSeconds) {
    AlsaSource source;
    if (source.ListDevices().empty()) {
        state.SkipWithError("no capture device");
        return;
    }
    const CaptureFormat format{48000, 2, 16};
    const uint64_t nWanted = static_cast<uint64_t>(dSeconds * 192000);
    double dAudio = 0, dWall = 0;
    for (auto _ : state) {
        PaceSink sink;
        CaptureFailure failure = source.Open(0, format, 9600);  // 50 ms buffers
        if (failure == nullptr) failure = source.Start(&sink);
        if (failure != nullptr) {
            source.Stop();
            state.SkipWithError(failure);
            return;
        }
        while (sink.m_nBytes.load() < nWanted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        source.Stop();
        const double dSpan = std::chrono::duration<double>(sink.m_last - sink.m_first).count();
        // The first buffer's own audio is not inside the measured span.
        dAudio += static_cast<double>(sink.m_nBytes.load() - 9600) / 192000.0;
        dWall += dSpan;
        state.SetIterationTime(dSpan);
    }
    state.counters["pace"] = dWall > 0 ? dAudio / dWall : 0;
    state.counters["audio_s"] = dAudio;
}

void BM_PaceVirtualSpeaker(benchmark::State& state) {
    Fixture fixture;
    if (!fixture.StartSpeaker()) {
        state.SkipWithError("the PulseAudio virtual speaker did not start");
        return;
    }
    MeasurePace(state, 2.0);
}
BENCHMARK(BM_PaceVirtualSpeaker)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_PaceVirtualMic(benchmark::State& state) {
    Fixture fixture;
    if (!fixture.StartMic(192000 * 4)) {
        state.SkipWithError("the ALSA virtual microphone could not be written");
        return;
    }
    MeasurePace(state, 2.0);
}
BENCHMARK(BM_PaceVirtualMic)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_StartStopVirtualMic(benchmark::State& state) {
    Fixture fixture;
    if (!fixture.StartMic(192000)) {
        state.SkipWithError("the ALSA virtual microphone could not be written");
        return;
    }
    AlsaSource source;
    source.ListDevices();
    PaceSink sink;
    for (auto _ : state) {
        CaptureFailure failure = source.Open(0, CaptureFormat{44100, 2, 16}, 22050);
        if (failure == nullptr) failure = source.Start(&sink);
        if (failure != nullptr) {
            source.Stop();
            state.SkipWithError(failure);
            return;
        }
        source.Stop();
    }
}
BENCHMARK(BM_StartStopVirtualMic)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
