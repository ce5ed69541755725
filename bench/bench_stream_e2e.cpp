// End-to-end stream figures through libvelmorin.so, loaded as a host loads it:
// a private PulseAudio "Virtual Speaker" plays known sounds in real time, the
// library captures its monitor and streams to the projector emulator in this
// process. Per capture buffer size it reports
//   latency_*_ms        from starting to play a sound to the arrival at the
//                       emulator of the chunk holding its first frame (player
//                       start, speaker, capture buffer fill, network)
//   recv_s_per_wall_s   seconds of audio received per wall-clock second
//   max_gap_ms          longest pause between two chunk arrivals
//   cpu_ms_per_audio_s  CPU time of the whole process (library and in-process
//                       emulator) per second of audio streamed
//   sounds_exact        sounds that arrived whole and bit-exact
// The library is found through $VELMORIN_LIBRARY, the scripts through
// $VELMORIN_SOURCE_DIR; otherwise both come from the build tree's CMakeCache.txt.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "projector/ProjectorEmulator.h"
#include "velmorin/velmorin.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr size_t kFrameBytes = 4;
constexpr size_t kBytesPerSecond = kRate * kFrameBytes;
constexpr int kSounds = 3;
constexpr uint32_t kSoundFrames = kRate / 4;  // a quarter second each
// While a player is connected the speaker renders up to two seconds ahead;
// this far apart, each sound meets an idle speaker again.
constexpr uint32_t kSoundSpacingMs = 2500;
constexpr uint32_t kWarmUpMs = 500;
constexpr double kPi = 3.14159265358979323846;

// The value of a "key:TYPE=value" line of a CMake cache, empty when absent.
std::string CacheValue(const fs::path& cache, const std::string& strKey) {
    std::ifstream in(cache);
    for (std::string strLine; std::getline(in, strLine);) {
        if (strLine.rfind(strKey + ":", 0) != 0) continue;
        const size_t nEquals = strLine.find('=');
        if (nEquals != std::string::npos) return strLine.substr(nEquals + 1);
    }
    return "";
}

struct Paths {
    std::string strScripts;
    std::string strLibrary;
};

bool FindPaths(Paths& paths, std::string& strError) {
    std::error_code error;
    fs::path cache;
    for (fs::path dir = fs::read_symlink("/proc/self/exe", error).parent_path(); !error && !dir.empty();
         dir = dir.parent_path()) {
        if (fs::exists(dir / "CMakeCache.txt", error)) {
            cache = dir / "CMakeCache.txt";
            break;
        }
        if (dir == dir.root_path()) break;
    }
    const char* szSource = std::getenv("VELMORIN_SOURCE_DIR");
    const char* szLibrary = std::getenv("VELMORIN_LIBRARY");
    const std::string strSource = szSource && *szSource ? szSource : cache.empty() ? "" : CacheValue(cache, "velmorin_SOURCE_DIR");
    const std::string strBinary = cache.empty() ? "" : CacheValue(cache, "velmorin_BINARY_DIR");
    paths.strScripts = strSource.empty() ? "" : strSource + "/scripts";
    paths.strLibrary = szLibrary && *szLibrary ? szLibrary : strBinary.empty() ? "" : strBinary + "/libvelmorin.so";
    if (paths.strScripts.empty() || !fs::exists(paths.strScripts + "/virtual-speaker.sh", error)) {
        strError = "scripts/virtual-speaker.sh not found (set VELMORIN_SOURCE_DIR)";
        return false;
    }
    if (paths.strLibrary.empty() || !fs::exists(paths.strLibrary, error)) {
        strError = "libvelmorin.so not found (set VELMORIN_LIBRARY)";
        return false;
    }
    return true;
}

// Runs bash SCRIPT ARGS... with its standard output discarded; the exit status, -1 when it cannot run.
int RunScript(const std::string& strScript, const std::vector<std::string>& vecArgs) {
    std::vector<std::string> vecArgv = {"bash", strScript};
    vecArgv.insert(vecArgv.end(), vecArgs.begin(), vecArgs.end());
    std::vector<char*> vecPointers;
    for (std::string& strArg : vecArgv) vecPointers.push_back(strArg.data());
    vecPointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int nSpawned = posix_spawnp(&pid, "bash", &actions, nullptr, vecPointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (nSpawned != 0) return -1;
    int nStatus = 0;
    if (waitpid(pid, &nStatus, 0) != pid) return -1;
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

double ProcessCpuSeconds() {
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// Sound number nSound: a tone of its own pitch plus a counter, no silent
// sample, never the same as another sound or as itself elsewhere.
std::string MakeSound(int nSound) {
    std::string strPcm;
    strPcm.reserve(static_cast<size_t>(kSoundFrames) * kFrameBytes);
    const double dPitch = 330.0 + 110.0 * nSound;
    for (uint32_t nFrame = 0; nFrame < kSoundFrames; ++nFrame) {
        for (int nChannel = 0; nChannel < kChannels; ++nChannel) {
            const double dTone = 8000.0 * std::sin(2.0 * kPi * dPitch * (nChannel + 1) * nFrame / kRate);
            const int nSample = static_cast<int>(dTone) + static_cast<int>((nFrame * 7 + nChannel + 131 * nSound) % 997) + 15000;
            strPcm.push_back(static_cast<char>(nSample & 0xFF));
            strPcm.push_back(static_cast<char>((nSample >> 8) & 0xFF));
        }
    }
    return strPcm;
}

// The speaker daemon, the loaded library and the sounds, set up once for all runs.
class StreamRig {
public:
    static StreamRig& Get() {
        static StreamRig rig;
        return rig;
    }
    ~StreamRig() {
        if (m_pfnStop) m_pfnStop();
        if (m_pHandle) dlclose(m_pHandle);
        if (m_bSpeaker) RunScript(m_paths.strScripts + "/virtual-speaker.sh", {"stop", m_strDir});
        std::error_code error;
        if (!m_strDir.empty()) fs::remove_all(m_strDir, error);
    }

    const std::string& Error() const { return m_strError; }
    bool Ok() const { return m_strError.empty(); }
    int Start(uint16_t nPort, int nBufferBytes) const {
        return m_pfnStart("127.0.0.1", nPort, kRate, kChannels, 16, nBufferBytes);
    }
    void Stop() const { m_pfnStop(); }
    bool Play(int nSound) const {
        return RunScript(m_paths.strScripts + "/virtual-speaker.sh",
                         {"play", m_strDir, m_strDir + "/sound" + std::to_string(nSound) + ".raw"}) == 0;
    }
    const std::string& Sound(int nSound) const { return m_vecSounds[static_cast<size_t>(nSound)]; }

private:
    StreamRig() {
        if (!FindPaths(m_paths, m_strError)) return;
        char szTemplate[] = "/tmp/velmorin-bench-XXXXXX";
        if (const char* szDir = mkdtemp(szTemplate)) m_strDir = szDir;
        if (m_strDir.empty()) {
            m_strError = "cannot create a folder in /tmp";
            return;
        }
        for (int nSound = 0; nSound < kSounds; ++nSound) {
            m_vecSounds.push_back(MakeSound(nSound));
            std::ofstream file(m_strDir + "/sound" + std::to_string(nSound) + ".raw", std::ios::binary);
            file.write(m_vecSounds.back().data(), static_cast<std::streamsize>(m_vecSounds.back().size()));
        }
        m_bSpeaker = RunScript(m_paths.strScripts + "/virtual-speaker.sh",
                               {"start", m_strDir, "--rate", std::to_string(kRate), "--channels",
                                std::to_string(kChannels), "--owner-pid", std::to_string(getpid())}) == 0;
        if (!m_bSpeaker) {
            m_strError = "the PulseAudio virtual speaker did not start (see " + m_strDir + "/pulse/daemon.log)";
            return;
        }
        // The library's device list is read from the speaker's configuration.
        setenv("ALSA_CONFIG_PATH", (m_strDir + "/asound.conf").c_str(), 1);
        m_pHandle = dlopen(m_paths.strLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_pHandle != nullptr) {
            m_pfnStart = reinterpret_cast<VelmorinStartFn>(dlsym(m_pHandle, "StartVelmorin"));
            m_pfnStop = reinterpret_cast<VelmorinStopFn>(dlsym(m_pHandle, "StopVelmorin"));
        }
        if (m_pfnStart == nullptr || m_pfnStop == nullptr) m_strError = "cannot load " + m_paths.strLibrary;
    }

    Paths m_paths;
    std::string m_strError;
    std::string m_strDir;
    bool m_bSpeaker = false;
    std::vector<std::string> m_vecSounds;
    void* m_pHandle = nullptr;
    VelmorinStartFn m_pfnStart = nullptr;
    VelmorinStopFn m_pfnStop = nullptr;
};

void SleepUntilMs(const projector::ProjectorEmulator& emulator, uint32_t nMs) {
    for (uint32_t nNow = emulator.Snapshot().nElapsedMs; nNow < nMs; nNow = emulator.Snapshot().nElapsedMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(nMs - nNow, 50)));
    }
}

void BM_StreamEndToEnd(benchmark::State& state) {
    StreamRig& rig = StreamRig::Get();
    if (!rig.Ok()) {
        state.SkipWithError(rig.Error().c_str());
        return;
    }
    const int nBufferBytes = static_cast<int>(state.range(0));
    for (auto _ : state) {
        projector::ProjectorEmulator emulator(projector::Options{});
        if (emulator.Start() <= 0) {
            state.SkipWithError(("emulator: " + emulator.StartError()).c_str());
            return;
        }
        const uint32_t nStartAt = emulator.Snapshot().nElapsedMs;
        if (rig.Start(emulator.Port(), nBufferBytes) != 0) {
            rig.Stop();
            state.SkipWithError("StartVelmorin failed");
            return;
        }
        const uint32_t nWindowAt = emulator.Snapshot().nElapsedMs + kWarmUpMs;
        state.counters["start_ms"] = nWindowAt - kWarmUpMs - nStartAt;
        SleepUntilMs(emulator, nWindowAt);
        const double dCpuAtWindow = ProcessCpuSeconds();

        uint32_t anPlayedAt[kSounds];
        for (int nSound = 0; nSound < kSounds; ++nSound) {
            anPlayedAt[nSound] = emulator.Snapshot().nElapsedMs;
            if (!rig.Play(nSound)) {
                rig.Stop();
                state.SkipWithError("the speaker could not play");
                return;
            }
            SleepUntilMs(emulator, anPlayedAt[nSound] + kSoundSpacingMs);
        }
        const uint32_t nWindowEnd = emulator.Snapshot().nElapsedMs;
        const double dCpu = ProcessCpuSeconds() - dCpuAtWindow;
        rig.Stop();
        emulator.Stop();

        const projector::ProjectorStats stats = emulator.Snapshot();
        const std::vector<uint8_t> vecPcm = emulator.ReceivedPcm();
        const std::string strReceived(vecPcm.begin(), vecPcm.end());

        // Pacing and CPU over the window; the arrival of every received byte.
        uint64_t nWindowBytes = 0;
        uint32_t nFirstArrival = 0, nLastArrival = 0, nMaxGap = 0;
        uint64_t nBytesAfterFirst = 0;
        std::vector<std::pair<uint64_t, uint32_t>> vecChunkEnds;  // end offset in the PCM, arrival
        uint64_t nOffset = 0;
        for (size_t i = 0; i < stats.vecChunks.size(); ++i) {
            const projector::ChunkRecord& record = stats.vecChunks[i];
            nOffset += record.nBytes;
            vecChunkEnds.emplace_back(nOffset, record.nArrivalMs);
            if (record.nArrivalMs < nWindowAt || record.nArrivalMs > nWindowEnd) continue;
            if (nWindowBytes == 0) {
                nFirstArrival = record.nArrivalMs;
            } else {
                nBytesAfterFirst += record.nBytes;
                nMaxGap = std::max(nMaxGap, record.nArrivalMs - nLastArrival);
            }
            nWindowBytes += record.nBytes;
            nLastArrival = record.nArrivalMs;
        }
        const double dWindowAudio = static_cast<double>(nWindowBytes) / kBytesPerSecond;
        const double dArrivalSpan = (nLastArrival - nFirstArrival) / 1000.0;

        // Latency of each sound: when the chunk with its first frame arrived.
        std::vector<double> vecLatencies;
        int nExact = 0;
        for (int nSound = 0; nSound < kSounds; ++nSound) {
            const std::string& strSound = rig.Sound(nSound);
            const size_t nAt = strReceived.find(strSound.substr(0, 256));
            if (nAt == std::string::npos || nAt % kFrameBytes != 0) continue;
            if (strReceived.compare(nAt, strSound.size(), strSound) == 0) ++nExact;
            const auto chunk = std::upper_bound(vecChunkEnds.begin(), vecChunkEnds.end(), std::pair<uint64_t, uint32_t>(nAt, UINT32_MAX));
            if (chunk == vecChunkEnds.end()) continue;
            vecLatencies.push_back(static_cast<double>(chunk->second) - anPlayedAt[nSound]);
        }
        std::sort(vecLatencies.begin(), vecLatencies.end());

        state.SetIterationTime((nWindowEnd - nWindowAt) / 1000.0);
        state.counters["buffer_ms"] = 1000.0 * nBufferBytes / kBytesPerSecond;
        if (!vecLatencies.empty()) {
            state.counters["latency_min_ms"] = vecLatencies.front();
            state.counters["latency_median_ms"] = vecLatencies[vecLatencies.size() / 2];
            state.counters["latency_max_ms"] = vecLatencies.back();
        }
        state.counters["recv_s_per_wall_s"] =
            dArrivalSpan > 0 ? static_cast<double>(nBytesAfterFirst) / kBytesPerSecond / dArrivalSpan : 0;
        state.counters["max_gap_ms"] = nMaxGap;
        state.counters["cpu_ms_per_audio_s"] = dWindowAudio > 0 ? 1000.0 * dCpu / dWindowAudio : 0;
        state.counters["sounds_exact"] = nExact;
        state.counters["reconnects"] = stats.nConnectionsServed > 0 ? stats.nConnectionsServed - 1 : 0;
    }
}

// 20 ms and 100 ms capture buffers; one run each, 7.5 s of streaming.
BENCHMARK(BM_StreamEndToEnd)
    ->ArgName("buffer_bytes")
    ->Arg(kBytesPerSecond / 50)
    ->Arg(kBytesPerSecond / 10)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
