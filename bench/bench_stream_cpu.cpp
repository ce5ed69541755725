// CPU per second of audio and idle wake-ups of the library, against a minimal
// pipeline doing the same job. The PulseAudio virtual speaker plays generated
// audio in real time; in the same window and from the same ALSA device
//   - this process loads libvelmorin.so (dlopen) and streams to the projector
//     emulator, which runs as a process of its own: this process's CPU is
//     the library's (with the PulseAudio client it loads), the main thread
//     excepted;
//   - `arecord` (same device, same 20 ms period and 500 ms device buffer)
//     pipes into `socat`, which sends to a plain TCP sink in a process of
//     its own: the pipeline's CPU is arecord's plus socat's.
// Per capture buffer size (48 kHz stereo) and per rate (at 100 ms buffers):
// both CPU figures in ms per second of audio and their ratio; at 500 ms
// buffers also the wake-ups per second of the library's receive and
// dispatcher threads (voluntary context switches; support/ThreadRoles.h says
// how the threads are told apart).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "VelmorinLibrary.h"
#include "os_support/ChildProcess.h"
#include "os_support/SpeakerDaemon.h"
#include "support/BenchPaths.h"
#include "support/Flags.h"
#include "support/ForkedSink.h"
#include "support/ProjectorProcess.h"
#include "support/Report.h"
#include "support/SpeakerRig.h"
#include "support/TaskProbe.h"
#include "support/ThreadRoles.h"

namespace {

constexpr uint32_t kAlsaPeriodUs = 20000;   // the library's ALSA period
constexpr uint32_t kAlsaBufferUs = 500000;  // and device buffer

struct Case {
    uint32_t nRate;
    uint32_t nChannels;
    uint32_t nBufferMs;
    double dGoalRatio;  // 0: no goal
};

// A thread of the library with its figures at the window's start and end.
struct LibraryThread {
    pid_t tid;
    std::string strRole;
    TaskSample before;
    TaskSample after;
};

class PipelineRun {
public:
    // arecord | socat into the sink; false when either does not start.
    bool Start(const Case& run, uint16_t nSinkPort, uint32_t nBufferBytes, const std::string& strLog) {
        int anPipe[2];
        if (pipe2(anPipe, O_CLOEXEC) != 0) return false;
        const bool bRecord = m_record.Start({"arecord", "-q", "-D", SpeakerDaemon::kDeviceName, "-f", "S16_LE", "-c",
                                             std::to_string(run.nChannels), "-r", std::to_string(run.nRate),
                                             "--period-time=" + std::to_string(kAlsaPeriodUs),
                                             "--buffer-time=" + std::to_string(kAlsaBufferUs), "-t", "raw"},
                                            {ChildProcess::kNull, anPipe[1], ChildProcess::kInherit, strLog});
        close(anPipe[1]);
        const bool bSend = m_send.Start({"socat", "-u", "-b", std::to_string(nBufferBytes), "STDIN",
                                         "TCP:127.0.0.1:" + std::to_string(nSinkPort) + ",nodelay"},
                                        {anPipe[0], ChildProcess::kNull, ChildProcess::kInherit, strLog});
        close(anPipe[0]);
        return bRecord && bSend;
    }
    uint64_t RecordCpuNs() const { return ProcessCpuNs(m_record.Pid()); }
    uint64_t SendCpuNs() const { return ProcessCpuNs(m_send.Pid()); }
    // arecord first: socat then sees the end of its input and closes.
    void Stop() {
        m_record.Stop();
        if (m_send.Wait(3000) == ChildProcess::kStillRunning) m_send.Stop();
    }

private:
    ChildProcess m_record;
    ChildProcess m_send;
};

struct CaseResult {
    bool bOk = false;
    double dOursMsPerS = 0;
    double dPipelineMsPerS = 0;
    double dRecordMsPerS = 0;    // arecord's part
    std::vector<double> vecSliceRatios;  // ours / pipeline per slice of the window
    double dOursAudioS = 0;      // what arrived, in seconds of audio
    double dPipelineAudioS = 0;
    std::vector<LibraryThread> vecThreads;
    bool bThreadsChecked = false;
    double dWindowS = 0;
};

CaseResult RunCase(const VelmorinLibrary& library, SpeakerRig& speaker, const Case& run, double dWarmUp,
                   double dSeconds, const std::string& strLog) {
    CaseResult result;
    const uint32_t nBytesPerSecond = run.nRate * run.nChannels * 2;
    const uint32_t nBufferBytes = nBytesPerSecond * run.nBufferMs / 1000 / (run.nChannels * 2) * (run.nChannels * 2);
    if (!speaker.Start(run.nRate, run.nChannels, dWarmUp + dSeconds + 10)) {
        PrintNote("skipped: " + speaker.Error());
        return result;
    }
    ProjectorProcess emulator;
    ForkedSink sink;
    PipelineRun pipeline;
    if (!emulator.Start() || !sink.Start() || !pipeline.Start(run, sink.Port(), nBufferBytes, strLog)) {
        PrintNote("skipped: the emulator, the sink or the pipeline did not start " + emulator.Error() + " (see " +
                  strLog + ")");
        return result;
    }
    const std::vector<pid_t> vecBefore = ListOwnTasks();
    const int nStarted = library.Start("127.0.0.1", emulator.Port(), static_cast<int>(run.nRate),
                                       static_cast<int>(run.nChannels), 16, static_cast<int>(nBufferBytes));
    if (nStarted != 0) {
        PrintNote("skipped: StartVelmorin returned " + std::to_string(nStarted));
        library.Stop();
        return result;
    }
    for (const ThreadRole& role : NameNewThreads(vecBefore, result.bThreadsChecked)) {
        result.vecThreads.push_back({role.tid, role.strRole, {}, {}});
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(dWarmUp));

    for (LibraryThread& thread : result.vecThreads) SampleOwnTask(thread.tid, thread.before);
    const auto start = std::chrono::steady_clock::now();
    // The window in slices of about 5 s: the ratio of each slice shows how
    // settled the machine was.
    const int nSlices = std::max(1, static_cast<int>(dSeconds / 5 + 0.5));
    const uint64_t nOursStart = ProcessCpuNs() - ThreadCpuNs();
    const uint64_t nRecordStart = pipeline.RecordCpuNs();
    const uint64_t nSendStart = pipeline.SendCpuNs();
    uint64_t nOursAt = nOursStart, nPipelineAt = nRecordStart + nSendStart;
    for (int nSlice = 0; nSlice < nSlices; ++nSlice) {
        std::this_thread::sleep_for(std::chrono::duration<double>(dSeconds / nSlices));
        const uint64_t nOursNow = ProcessCpuNs() - ThreadCpuNs();
        const uint64_t nPipelineNow = pipeline.RecordCpuNs() + pipeline.SendCpuNs();
        if (nPipelineNow > nPipelineAt) {
            result.vecSliceRatios.push_back(static_cast<double>(nOursNow - nOursAt) /
                                            static_cast<double>(nPipelineNow - nPipelineAt));
        }
        nOursAt = nOursNow;
        nPipelineAt = nPipelineNow;
    }
    const uint64_t nOurs = nOursAt - nOursStart;
    const uint64_t nRecord = pipeline.RecordCpuNs() - nRecordStart;
    const uint64_t nPipeline = nPipelineAt - nRecordStart - nSendStart;
    for (LibraryThread& thread : result.vecThreads) SampleOwnTask(thread.tid, thread.after);
    result.dWindowS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    library.Stop();
    pipeline.Stop();
    result.dPipelineAudioS = static_cast<double>(sink.Stop()) / nBytesPerSecond;
    result.dOursAudioS = static_cast<double>(SummaryTotalBytes(emulator.Stop())) / nBytesPerSecond;
    // Both are paced by the speaker: a second of the window is a second of audio.
    result.dOursMsPerS = static_cast<double>(nOurs) / 1e6 / result.dWindowS;
    result.dPipelineMsPerS = static_cast<double>(nPipeline) / 1e6 / result.dWindowS;
    result.dRecordMsPerS = static_cast<double>(nRecord) / 1e6 / result.dWindowS;
    result.bOk = nPipeline > 0;
    return result;
}

std::string FormatName(const Case& run) {
    return Fixed(run.nRate / 1000.0, run.nRate % 1000 == 0 ? 0 : 1) + " kHz " +
           (run.nChannels == 1 ? "mono" : "stereo") + ", " + std::to_string(run.nBufferMs) + " ms";
}

void ReportCase(const Case& run, const CaseResult& result, double dStreamedS, bool bWakeUps) {
    if (!result.bOk) return;
    const double dRatio = result.dOursMsPerS / result.dPipelineMsPerS;
    std::string strValue = "ours " + Fixed(result.dOursMsPerS, 2) + " ms/s, pipeline " +
                           Fixed(result.dPipelineMsPerS, 2) + " ms/s, ratio " + Fixed(dRatio, 2);
    if (result.vecSliceRatios.size() > 1) {
        strValue += " (slices " + Fixed(*std::min_element(result.vecSliceRatios.begin(), result.vecSliceRatios.end()), 2) +
                    "-" + Fixed(*std::max_element(result.vecSliceRatios.begin(), result.vecSliceRatios.end()), 2) + ")";
    }
    if (run.dGoalRatio > 0) {
        PrintGoal("cpu " + FormatName(run), strValue, "<= " + Fixed(run.dGoalRatio, 1) + "x", dRatio <= run.dGoalRatio);
    } else {
        PrintFigure("cpu " + FormatName(run), strValue);
    }
    std::string strThreads;
    for (const LibraryThread& thread : result.vecThreads) {
        const double dMsPerS = static_cast<double>(thread.after.nCpuNs - thread.before.nCpuNs) / 1e6 / result.dWindowS;
        strThreads += (strThreads.empty() ? "" : ", ") + thread.strRole + " " + Fixed(dMsPerS, 2);
    }
    PrintFigure("  ours by thread (ms/s)", strThreads);
    PrintFigure("  pipeline (ms/s)", "arecord " + Fixed(result.dRecordMsPerS, 2) + ", socat " +
                                         Fixed(result.dPipelineMsPerS - result.dRecordMsPerS, 2));
    // Less than 90% of the audio arriving means a figure is not per second of audio.
    if (result.dOursAudioS < 0.9 * dStreamedS || result.dPipelineAudioS < 0.9 * dStreamedS) {
        PrintNote("short delivery: ours " + Fixed(result.dOursAudioS, 1) + " s, pipeline " +
                  Fixed(result.dPipelineAudioS, 1) + " s of about " + Fixed(dStreamedS, 1) + " s streamed");
    }
    if (!bWakeUps) return;
    std::string strAll;
    for (const LibraryThread& thread : result.vecThreads) {
        const double dPerS = static_cast<double>(thread.after.nVoluntary - thread.before.nVoluntary) / result.dWindowS;
        strAll += (strAll.empty() ? "" : ", ") + thread.strRole + " " + Fixed(dPerS, 1);
        if (thread.strRole == "receive" || thread.strRole == "dispatcher") {
            PrintGoal("wake-ups/s " + thread.strRole + ", " + std::to_string(run.nBufferMs) + " ms",
                      Fixed(dPerS, 1) + (result.bThreadsChecked ? "" : " (thread roles unverified)"), "<= 2/s",
                      dPerS <= 2.0);
        }
    }
    PrintFigure("  wake-ups/s by thread", strAll);
}

}  // namespace

int main(int argc, char** argv) {
    const Flags flags(argc, argv, {{"seconds", 30}, {"warmup", 2}, {"rates", 1}},
                      "library CPU per second of audio against arecord | socat, and the library's idle wake-ups "
                      "(--rates 0: buffer sizes only)");
    const double dSeconds = flags.Number("seconds");
    const double dWarmUp = flags.Number("warmup");
    VelmorinLibrary library;
    if (!library.Load(LibraryPath())) {
        std::fprintf(stderr, "bench_stream_cpu: %s\n", library.Error().c_str());
        return 1;
    }
    SpeakerRig speaker;
    TempFolder logs;
    const std::string strLog = logs.File("pipeline.log");

    PrintSection("CPU per second of audio: library (dlopen) vs arecord | socat, virtual speaker, " +
                 Fixed(dSeconds, 0) + " s each");
    std::vector<Case> vecCases = {{48000, 2, 20, 1.2}, {48000, 2, 100, 1.0}, {48000, 2, 500, 0}};
    if (flags.Switch("rates")) {
        for (const auto& [nRate, nChannels] : std::vector<std::pair<uint32_t, uint32_t>>{
                 {8000, 1}, {16000, 1}, {44100, 2}, {96000, 2}, {192000, 2}}) {
            vecCases.push_back({nRate, nChannels, 100, 1.0});
        }
    }
    int nRun = 0;
    for (const Case& run : vecCases) {
        const CaseResult result = RunCase(library, speaker, run, dWarmUp, dSeconds, strLog);
        nRun += result.bOk;
        ReportCase(run, result, dWarmUp + dSeconds, run.nBufferMs == 500);
    }
    PrintNote("ms/s = CPU milliseconds (user+system) per second of audio; both run at once from the same device; "
              "ratio = ours / pipeline over the window, slices = lowest and highest ratio of its 5 s slices");
    return nRun == static_cast<int>(vecCases.size()) ? 0 : 1;
}
