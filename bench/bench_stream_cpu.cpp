// CPU per second of audio and thread wake-ups of the library, against
// programs doing the same job from the same source at the same period:
//   - library: this process loads libvelmorin.so (dlopen) and streams to the
//     projector emulator (a process of its own), capturing through its
//     PulseAudio backend, as on a desktop; its CPU is this process's without
//     the main thread (which only sleeps);
//   - floor: bench_floor_sender, a bare pa_simple reader (fragment = buffer)
//     that sends each buffer, the least a program can do for this job;
//   - arecord | socat and parec | socat, the packaged way, each asked for the
//     library's period; their CPU is both processes'.
// The baselines send to a plain TCP sink in a process of its own. The source
// is the private PulseAudio virtual speaker playing generated audio; the
// daemon's own CPU is measured apart, per contestant. Each contestant runs
// alone for the same window, in turns that rotate from round to round;
// figures are medians over the rounds with their ranges, ratios the medians of
// the per-round ratios.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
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
#include "support/Statistics.h"
#include "support/TaskProbe.h"
#include "support/ThreadRoles.h"

namespace {

// The library's capture period follows its buffers within these bounds.
constexpr uint32_t kMinPeriodMs = 20;
constexpr uint32_t kMaxPeriodMs = 250;
constexpr uint32_t kMinRingMs = 500;  // the library's device buffer: at least this, and four periods

// The position of the library in a case matters more than its value here: the reports take index 0
// of a case's contestants as the library and compare the others against it.
enum class Contestant { kLibrary, kFloor, kArecord, kParec, kHost };
const char* Name(Contestant contestant) {
    switch (contestant) {
        case Contestant::kLibrary:
            return "library";
        case Contestant::kFloor:
            return "floor";
        case Contestant::kArecord:
            return "arecord|socat";
        case Contestant::kParec:
            return "parec|socat";
        case Contestant::kHost:
            return "velmorin stream";
    }
    return "?";
}

// One format and buffer size with the programs that run it. vecContestants has to begin with
// kLibrary, and its positions are also the indexes into CaseRuns::vecByContestant.
struct Case {
    uint32_t nRate;
    uint32_t nChannels;
    uint32_t nBufferMs;
    std::vector<Contestant> vecContestants;
    bool bGoals;  // the buffer-size cases carry the goals; the rate cases the last round's one
};

// The period asked of arecord and parec, and printed beside the case. Buffers of 20 and 100 ms
// keep their own length; 500 ms is clamped to 250 ms, so two periods then fill one buffer.
uint32_t PeriodMs(const Case& run) { return std::clamp(run.nBufferMs, kMinPeriodMs, kMaxPeriodMs); }
// Samples are 16-bit, hence the 2: 48 kHz stereo gives 48000 * 2 * 2 = 192000 bytes per second.
// The runs also divide received bytes by this to get seconds of audio.
uint32_t BytesPerSecond(const Case& run) { return run.nRate * run.nChannels * 2; }
// Works in frames and multiplies by the frame size last, so the result is a whole number of frames
// even where the milliseconds don't divide evenly. 44100 Hz stereo at 100 ms: 44100 * 100 / 1000 =
// 4410 frames, times 4 bytes = 17640. The product of rate and milliseconds has to fit 32 bits; the
// largest case, 48000 * 500, is 24 million.
uint32_t BufferBytes(const Case& run) {
    const uint32_t nFrame = run.nChannels * 2;
    return BytesPerSecond(run) / nFrame * run.nBufferMs / 1000 * nFrame;
}

// A library thread with its figures at the window's start and end.
struct LibraryThread {
    // The two samples hold running totals since the thread began, so only their difference says
    // anything about the window.
    pid_t tid;
    std::string strRole;
    TaskSample before;
    TaskSample after;
};

// The outcome of one contestant's single run. bOk starts false, so a run that returns early counts
// as failed without further work. The per-second figures cover the measuring window alone, while
// dAudioS and dRunS span the whole run, warm-up included, and are meant to be compared with each
// other.
struct RunFigures {
    bool bOk = false;
    double dCpuMsPerS = 0;
    double dServerMsPerS = 0;
    double dWakeUpsPerS = 0;
    double dAudioS = 0;                     // what arrived
    double dRunS = 0;                       // how long it streamed
    std::vector<LibraryThread> vecThreads;  // the library's run only
    // Filled in by NameNewThreads through a reference; where it stays false, the idle wake-up
    // report marks its figures as unverified.
    bool bThreadsChecked = false;
};

// The window: figures of the measured processes and of the sound server.
class Window {
public:
    // The two functions have to return running totals, not rates: Measure calls both at the start
    // and at the end and subtracts. Whatever they capture by reference must live until Measure
    // returns.
    Window(std::function<uint64_t()> cpu, std::function<uint64_t()> wakeUps, pid_t serverPid)
        : m_cpu(std::move(cpu)), m_wakeUps(std::move(wakeUps)), m_serverPid(serverPid) {}
    // Blocks the calling thread for the window and writes only the three per-second figures,
    // leaving the rest of the run's figures to the caller. The differences are unsigned, so a
    // total must not fall between the two readings. A CPU total that grows by 30,000,000 ns over 6
    // s becomes 30 ms / 6 = 5 ms/s.
    void Measure(double dSeconds, RunFigures& figures) {
        const uint64_t nCpu = m_cpu(), nWakeUps = m_wakeUps(), nServer = ServerCpu();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(dSeconds));
        // The elapsed time is measured because a sleep may last longer than asked; dividing by the
        // requested length would then overstate the rates.
        const double dWindowS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        figures.dCpuMsPerS = static_cast<double>(m_cpu() - nCpu) / 1e6 / dWindowS;
        figures.dWakeUpsPerS = static_cast<double>(m_wakeUps() - nWakeUps) / dWindowS;
        figures.dServerMsPerS = static_cast<double>(ServerCpu() - nServer) / 1e6 / dWindowS;
    }

private:
    // Without a server pid both readings are 0, so the server's figure comes out as 0 and the rest
    // of the run goes on as usual.
    uint64_t ServerCpu() const { return m_serverPid > 0 ? ProcessCpuNs(m_serverPid) : 0; }
    std::function<uint64_t()> m_cpu;
    std::function<uint64_t()> m_wakeUps;
    pid_t m_serverPid;
};

// Runs one contestant at a time for a case and returns its figures. The library and the speaker
// are held by reference and must outlive this object, and the speaker has to be playing in the
// case's format before Run is called. Every run follows the same path: start a receiver, start the
// contestant, let it warm up, measure a window, stop it, then ask the receiver how much audio came
// in.
class Bench {
public:
    Bench(const VelmorinLibrary& library, SpeakerRig& speaker, double dWarmUp, double dSeconds, std::string strLog)
        : m_library(library),
          m_speaker(speaker),
          m_dWarmUp(dWarmUp),
          m_dSeconds(dSeconds),
          m_strLog(std::move(strLog)) {}

    // Returns only after the contestant's run has ended, so two contestants don't compete for the
    // processor during a window.
    RunFigures Run(const Case& run, Contestant contestant) {
        if (contestant == Contestant::kLibrary) return RunLibrary(run);
        return contestant == Contestant::kHost ? RunHost(run) : RunProgram(run, contestant);
    }

private:
    // The emulator lives in another process because the CPU figure here is that of this whole
    // process less one thread; an emulator inside it would be counted as the library's work.
    RunFigures RunLibrary(const Case& run) {
        RunFigures figures;
        ProjectorProcess emulator;
        if (!emulator.Start()) {
            PrintNote("skipped: the emulator did not start " + emulator.Error());
            return figures;
        }
        // Has to be taken before the library starts: the threads that appear after this list are
        // the ones given roles and counted as the library's.
        const std::vector<pid_t> vecBefore = ListOwnTasks();
        const auto start = std::chrono::steady_clock::now();
        const int nStarted = m_library.Start("127.0.0.1", emulator.Port(), static_cast<int>(run.nRate),
                                             static_cast<int>(run.nChannels), 16, static_cast<int>(BufferBytes(run)));
        if (nStarted != 0) {
            PrintNote("skipped: StartVelmorin returned " + std::to_string(nStarted));
            m_library.Stop();
            return figures;
        }
        for (const ThreadRole& role : NameNewThreads(vecBefore, figures.bThreadsChecked)) {
            figures.vecThreads.push_back({role.tid, role.strRole, {}, {}});
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(m_dWarmUp));
        // The thread samples are taken just outside the window's own readings, after the warm-up,
        // so the cost of connecting and of the first buffers stays out of them.
        for (LibraryThread& thread : figures.vecThreads) SampleOwnTask(thread.tid, thread.before);
        // ThreadCpuNs takes off the thread that runs this lambda. That is right only because
        // Measure calls it on the main thread, the one that sleeps through the window.
        Window window([] { return ProcessCpuNs() - ThreadCpuNs(); }, [] { return ProcessWakeUps(getpid(), true); },
                      m_speaker.ServerPid());
        window.Measure(m_dSeconds, figures);
        for (LibraryThread& thread : figures.vecThreads) SampleOwnTask(thread.tid, thread.after);
        m_library.Stop();
        // The clock has run since before the start, and the byte total below also covers the whole
        // stream, so start-up and warm-up are in both numbers.
        figures.dRunS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        figures.dAudioS = static_cast<double>(SummaryTotalBytes(emulator.Stop())) / BytesPerSecond(run);
        figures.bOk = true;
        return figures;
    }

    // velmorin stream, the command-line host, with its live status, to the
    // emulator; stopped as a person stops it (Ctrl-C).
    RunFigures RunHost(const Case& run) {
        RunFigures figures;
        ProjectorProcess emulator;
        if (!emulator.Start()) {
            PrintNote("skipped: the emulator did not start " + emulator.Error());
            return figures;
        }
        ChildProcess host;
        const auto start = std::chrono::steady_clock::now();
        // The tool gets the same buffer size in bytes as the library run of this case, which is
        // what makes the ratio between the two meaningful. Its error output goes to the shared
        // log.
        if (!host.Start({HostToolPath(), "stream", "127.0.0.1:" + std::to_string(emulator.Port()), "--rate",
                         std::to_string(run.nRate), "--channels", std::to_string(run.nChannels), "--bits", "16",
                         "--buffer", std::to_string(BufferBytes(run))},
                        {ChildProcess::kNull, ChildProcess::kNull, ChildProcess::kInherit, m_strLog})) {
            PrintNote("skipped: velmorin stream did not start (see " + m_strLog + ")");
            return figures;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(m_dWarmUp));
        const pid_t pid = host.Pid();
        // Nothing is subtracted here, unlike in the library's run: the tool is a process of its
        // own, and its main thread is part of what it costs.
        Window window([pid] { return ProcessCpuNs(pid); }, [pid] { return ProcessWakeUps(pid); },
                      m_speaker.ServerPid());
        window.Measure(m_dSeconds, figures);
        host.Stop(SIGINT);
        figures.dRunS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        figures.dAudioS = static_cast<double>(SummaryTotalBytes(emulator.Stop())) / BytesPerSecond(run);
        // A CPU figure of zero fails the run, since ReportCase divides the library's CPU by this
        // one and the ratio would be infinite.
        figures.bOk = figures.dCpuMsPerS > 0;
        return figures;
    }

    // The reader's command line; it writes raw PCM to its standard output.
    std::vector<std::string> ReaderCommand(const Case& run, Contestant contestant) const {
        // parec takes its latency in milliseconds, but arecord takes both times in microseconds,
        // so "000" is appended as text: 20 ms becomes 20000.
        const std::string strPeriodMs = std::to_string(PeriodMs(run));
        if (contestant == Contestant::kArecord) {
            // Gives arecord a device buffer by the library's rule: a 20 ms period gets max(500,
            // 80) = 500 ms, and a 250 ms period gets max(500, 1000) = 1000 ms.
            const uint32_t nRingMs = std::max(kMinRingMs, 4 * PeriodMs(run));
            return {"arecord",
                    "-q",
                    "-D",
                    SpeakerDaemon::kDeviceName,
                    "-f",
                    "S16_LE",
                    "-c",
                    std::to_string(run.nChannels),
                    "-r",
                    std::to_string(run.nRate),
                    "--period-time=" + strPeriodMs + "000",
                    "--buffer-time=" + std::to_string(nRingMs) + "000",
                    "-t",
                    "raw"};
        }
        // Reached for parec; the floor program is started by RunProgram itself and doesn't come
        // through here.
        return {"parec",
                "--device=" + SpeakerRig::MonitorSource(),
                "--format=s16le",
                "--rate=" + std::to_string(run.nRate),
                "--channels=" + std::to_string(run.nChannels),
                "--latency-msec=" + strPeriodMs,
                "--raw"};
    }

    // Runs the floor program as one process, or a reader and socat joined by a pipe as two.
    // vecProcesses keeps the program that reads the audio at index 0, and the shutdown order below
    // relies on that. CPU and wake-ups are summed over whatever the vector holds, so both shapes
    // share the rest of the method.
    RunFigures RunProgram(const Case& run, Contestant contestant) {
        RunFigures figures;
        ForkedSink sink;
        if (!sink.Start()) {
            PrintNote("skipped: the sink did not start");
            return figures;
        }
        std::vector<std::unique_ptr<ChildProcess>> vecProcesses;
        const auto start = std::chrono::steady_clock::now();
        bool bStarted = true;
        if (contestant == Contestant::kFloor) {
            vecProcesses.push_back(std::make_unique<ChildProcess>());
            bStarted =
                vecProcesses[0]->Start({FloorSenderPath(), SpeakerRig::MonitorSource(), std::to_string(run.nRate),
                                        std::to_string(run.nChannels), std::to_string(BufferBytes(run)),
                                        std::to_string(sink.Port())},
                                       {ChildProcess::kNull, ChildProcess::kNull, ChildProcess::kInherit, m_strLog});
        } else {
            int anPipe[2];
            // Close-on-exec keeps the pipe ends from leaking into the programs under their
            // original numbers. A write end left open in socat would keep it from seeing the end
            // of its input after the reader has gone.
            if (pipe2(anPipe, O_CLOEXEC) != 0) return figures;
            vecProcesses.push_back(std::make_unique<ChildProcess>());
            vecProcesses.push_back(std::make_unique<ChildProcess>());
            bStarted = vecProcesses[0]->Start(ReaderCommand(run, contestant),
                                              {ChildProcess::kNull, anPipe[1], ChildProcess::kInherit, m_strLog});
            // This process must give up its copy of the write end for the same reason: socat reads
            // the end of input only when the last writer has closed. The read end is closed below,
            // so that a reader whose socat has died gets a broken pipe instead of blocking on a
            // full one.
            close(anPipe[1]);
            // Start stands before bStarted in the condition, so socat is launched even if the
            // reader failed, and the result is true only if both started. The block size is one
            // buffer, and nodelay stops TCP from holding small writes back to merge them.
            bStarted = vecProcesses[1]->Start({"socat", "-u", "-b", std::to_string(BufferBytes(run)), "STDIN",
                                               "TCP:127.0.0.1:" + std::to_string(sink.Port()) + ",nodelay"},
                                              {anPipe[0], ChildProcess::kNull, ChildProcess::kInherit, m_strLog}) &&
                       bStarted;
            close(anPipe[0]);
        }
        if (!bStarted) {
            PrintNote(std::string("skipped: ") + Name(contestant) + " did not start (see " + m_strLog + ")");
            return figures;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(m_dWarmUp));
        auto cpu = [&] {
            uint64_t nSum = 0;
            for (const auto& pProcess : vecProcesses) nSum += ProcessCpuNs(pProcess->Pid());
            return nSum;
        };
        auto wakeUps = [&] {
            uint64_t nSum = 0;
            for (const auto& pProcess : vecProcesses) nSum += ProcessWakeUps(pProcess->Pid());
            return nSum;
        };
        Window window(cpu, wakeUps, m_speaker.ServerPid());
        window.Measure(m_dSeconds, figures);
        // The reader first: socat then sees the end of its input and closes.
        vecProcesses[0]->Stop();
        // socat gets up to 3 s to pass on what is still in the pipe and leave by itself; only then
        // is it stopped. Stopping it at once could cut off audio that the sink should count.
        if (vecProcesses.size() > 1 && vecProcesses[1]->Wait(3000) == ChildProcess::kStillRunning) {
            vecProcesses[1]->Stop();
        }
        // Taken after the processes have ended, so the time spent waiting for socat is part of the
        // run's length.
        figures.dRunS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        figures.dAudioS = static_cast<double>(sink.Stop()) / BytesPerSecond(run);
        figures.bOk = figures.dCpuMsPerS > 0;
        return figures;
    }

    const VelmorinLibrary& m_library;
    SpeakerRig& m_speaker;
    double m_dWarmUp;
    double m_dSeconds;
    std::string m_strLog;
};

// One decimal is shown only where the rate is not a whole number of kHz: 44100 gives "44.1 kHz
// stereo, 100 ms", 8000 gives "8 kHz mono, 100 ms".
std::string FormatName(const Case& run) {
    return Fixed(run.nRate / 1000.0, run.nRate % 1000 == 0 ? 0 : 1) + " kHz " +
           (run.nChannels == 1 ? "mono" : "stereo") + ", " + std::to_string(run.nBufferMs) + " ms";
}

// "median (min-max)" of a set.
std::string Spread(const std::vector<double>& vecValues, int nDecimals) {
    // The range is left out for a single value, as in the rate cases with their one round. Three
    // rounds of 4.1, 5.0 and 4.6 at two decimals give "4.60 (4.10-5.00)".
    if (vecValues.empty()) return "-";
    std::string strText = Fixed(Median(vecValues), nDecimals);
    if (vecValues.size() > 1) {
        strText += " (" + Fixed(*std::min_element(vecValues.begin(), vecValues.end()), nDecimals) + "-" +
                   Fixed(*std::max_element(vecValues.begin(), vecValues.end()), nDecimals) + ")";
    }
    return strText;
}

// The inner vectors have equal lengths, and the same index in all of them is the same round. The
// per-round ratios depend on this.
struct CaseRuns {
    // Per contestant, one entry per round (rounds where any run failed are left out).
    std::vector<std::vector<RunFigures>> vecByContestant;
};

// Takes the field as a pointer to member, so one function serves CPU, server CPU and wake-ups. The
// values keep the order of the rounds.
std::vector<double> Pick(const std::vector<RunFigures>& vecRuns, double RunFigures::*pField) {
    std::vector<double> vecValues;
    for (const RunFigures& figures : vecRuns) vecValues.push_back(figures.*pField);
    return vecValues;
}

// Prints a case in steps: the contestants' own figures, the library's ratio to each other
// contestant, its wake-ups per buffer, its threads one by one, and last the runs that delivered
// too little audio. It prints nothing if no round was complete. dSeconds is the requested window
// length, used for the per-thread rates.
void ReportCase(const Case& run, const CaseRuns& runs, double dSeconds) {
    const std::vector<RunFigures>& vecLibrary = runs.vecByContestant[0];
    if (vecLibrary.empty()) return;
    std::string strCpu, strServer, strWakeUps;
    for (size_t i = 0; i < run.vecContestants.size(); ++i) {
        const std::vector<RunFigures>& vecRuns = runs.vecByContestant[i];
        const std::string strName = Name(run.vecContestants[i]);
        strCpu += (i ? ", " : "") + strName + " " + Spread(Pick(vecRuns, &RunFigures::dCpuMsPerS), 2);
        strServer += (i ? ", " : "") + strName + " " + Spread(Pick(vecRuns, &RunFigures::dServerMsPerS), 2);
        strWakeUps += (i ? ", " : "") + strName + " " + Spread(Pick(vecRuns, &RunFigures::dWakeUpsPerS), 1);
    }
    const std::string strCase = FormatName(run) + " (period " + std::to_string(PeriodMs(run)) + " ms)";
    PrintFigure("cpu " + strCase + ", ms/s", strCpu);
    PrintFigure("  sound server's own, ms/s", strServer);
    PrintFigure("  wake-ups/s", strWakeUps);
    // The goal is stricter at large buffers: 0.8 of the other program's CPU from 500 ms up, and no
    // more than its equal below that.
    const double dGoal = run.nBufferMs >= 500 ? 0.8 : 1.0;
    // Goal lines name their case: the buffer, and the format where it is not the usual one.
    const std::string strShort = run.bGoals ? std::to_string(run.nBufferMs) + " ms" : FormatName(run);
    // Starts at 1 because index 0 is the library itself. In the buffer-size cases the floor and
    // arecord are judged against the goal and parec is only shown; in the rate cases arecord is
    // judged, against 1.0.
    for (size_t i = 1; i < run.vecContestants.size(); ++i) {
        std::vector<double> vecRatios;
        for (size_t nRound = 0; nRound < vecLibrary.size(); ++nRound) {
            // Both figures come from the same round, so a machine that was busier in one round
            // weighs on both sides. Rounds of 5/10, 6/8 and 9/10 give 0.5, 0.75 and 0.9, and the
            // median reported is 0.75.
            vecRatios.push_back(vecLibrary[nRound].dCpuMsPerS / runs.vecByContestant[i][nRound].dCpuMsPerS);
        }
        const Contestant other = run.vecContestants[i];
        const std::string strName = "  library / " + std::string(Name(other)) + ", " + strShort;
        const std::string strValue = Spread(vecRatios, 2) + "x";
        if (other == Contestant::kHost) {
            // The other way round: what the host tool adds to the library.
            std::vector<double> vecHost;
            // Each round is inverted before the median is taken, so the printed range is also that
            // of host over library: 0.98 becomes 1.02, within the limit of 1.05.
            for (double dRatio : vecRatios) vecHost.push_back(1.0 / dRatio);
            PrintGoal("  velmorin stream / library, " + strShort, Spread(vecHost, 2) + "x", "<= 1.05x",
                      Median(vecHost) <= 1.05);
        } else if (run.bGoals && other != Contestant::kParec) {
            PrintGoal(strName, strValue, "<= " + Fixed(dGoal, 1) + "x", Median(vecRatios) <= dGoal);
        } else if (!run.bGoals && other == Contestant::kArecord) {
            PrintGoal(strName, strValue, "<= 1.0x", Median(vecRatios) <= 1.0);
        } else {
            PrintFigure(strName, strValue);
        }
    }
    // Wake-ups per buffer beyond the sound server's packets: the recording
    // thread reads the capture stream, so each of its wake-ups is a packet
    // of the server's (which sends a block every few tens of milliseconds,
    // whatever the period); the other threads' wake-ups are ours.
    const double dBuffersPerS = 1000.0 / run.nBufferMs;
    // At 100 ms there are 10 buffers a second, so 12 wake-ups a second outside the recording
    // thread make 1.2 per buffer, within the goal of 1.5. At 500 ms there are only 2 buffers a
    // second, and the same goal allows 3 wake-ups a second.
    std::vector<double> vecPerBuffer, vecPackets;
    for (const RunFigures& figures : vecLibrary) {
        double dOthers = 0, dRecording = 0;
        for (const LibraryThread& thread : figures.vecThreads) {
            // Counts voluntary switches, where the thread gave up the processor to wait; being
            // preempted by another thread doesn't add to the figure.
            const double dPerS = static_cast<double>(thread.after.nVoluntary - thread.before.nVoluntary) / dSeconds;
            (thread.strRole == "recording" ? dRecording : dOthers) += dPerS;
        }
        vecPerBuffer.push_back(dOthers / dBuffersPerS);
        vecPackets.push_back(dRecording);
    }
    if (run.bGoals) {
        PrintGoal("  wake-ups per buffer, " + strShort,
                  Spread(vecPerBuffer, 2) + " + the recording thread's " + Spread(vecPackets, 1) +
                      "/s for the server's packets",
                  "<= 1.5 + packets", Median(vecPerBuffer) <= 1.5);
    }
    // By thread, from the library's median run by CPU.
    std::vector<RunFigures> vecSorted = vecLibrary;
    // Sorts a copy, as the runs passed in are const and in round order. The thread figures then
    // come from one real run and add up, which medians taken thread by thread would not. With
    // three runs index 1 is the middle one; with two it is the costlier.
    std::sort(vecSorted.begin(), vecSorted.end(),
              [](const RunFigures& a, const RunFigures& b) { return a.dCpuMsPerS < b.dCpuMsPerS; });
    const RunFigures& median = vecSorted[vecSorted.size() / 2];
    std::string strThreads, strThreadWakeUps;
    for (const LibraryThread& thread : median.vecThreads) {
        const double dMsPerS = static_cast<double>(thread.after.nCpuNs - thread.before.nCpuNs) / 1e6 / dSeconds;
        const double dPerS = static_cast<double>(thread.after.nVoluntary - thread.before.nVoluntary) / dSeconds;
        strThreads += (strThreads.empty() ? "" : ", ") + thread.strRole + " " + Fixed(dMsPerS, 2);
        strThreadWakeUps += (strThreadWakeUps.empty() ? "" : ", ") + thread.strRole + " " + Fixed(dPerS, 1);
    }
    // Stays empty if no new thread was given a role; the two lines are then left out.
    if (!strThreads.empty()) {
        PrintFigure("  library by thread (median run), ms/s", strThreads);
        PrintFigure("  library by thread (median run), wake-ups/s", strThreadWakeUps);
    }
    for (size_t i = 0; i < run.vecContestants.size(); ++i) {
        for (const RunFigures& figures : runs.vecByContestant[i]) {
            // Start-up and shutdown are in dRunS, so some shortfall is normal and only a fifth or
            // more is reported: a run of 10 s is noted below 8 s of audio. The note doesn't fail
            // the run or change the figures above.
            if (figures.dAudioS < 0.8 * figures.dRunS) {
                PrintNote(std::string("short delivery: ") + Name(run.vecContestants[i]) + " " +
                          Fixed(figures.dAudioS, 1) + " s of audio in " + Fixed(figures.dRunS, 1) + " s");
            }
        }
    }
}

// The last round's goal: at 500 ms buffers, the receive and dispatcher
// threads wake at most twice a second.
void ReportIdleWakeUps(const Case& run, const CaseRuns& runs, double dSeconds) {
    // Applies to the 500 ms case alone, where buffers are rare enough for a thread that wakes on a
    // short timer to stand out.
    const std::vector<RunFigures>& vecLibrary = runs.vecByContestant[0];
    if (run.nBufferMs != 500 || vecLibrary.empty()) return;
    for (const char* szRole : {"receive", "dispatcher"}) {
        std::vector<double> vecPerS;
        bool bChecked = true;
        for (const RunFigures& figures : vecLibrary) {
            for (const LibraryThread& thread : figures.vecThreads) {
                if (thread.strRole != szRole) continue;
                vecPerS.push_back(static_cast<double>(thread.after.nVoluntary - thread.before.nVoluntary) / dSeconds);
                // One round with unverified roles is enough to mark the whole figure, since its
                // value is in the median with the rest.
                bChecked = bChecked && figures.bThreadsChecked;
            }
        }
        // A role that was not found in any round gives no goal line at all, neither met nor
        // missed.
        if (vecPerS.empty()) continue;
        PrintGoal(std::string("  wake-ups/s ") + szRole + " 500 ms",
                  Spread(vecPerS, 1) + (bChecked ? "" : " (thread roles unverified)"), "<= 2/s",
                  Median(vecPerS) <= 2.0);
    }
}

}  // namespace

// Goes through the cases, and within a case through rounds in which the contestants take turns.
// The library is loaded once and serves all the runs, while the speaker is started again for each
// case in that case's format.
int main(int argc, char** argv) {
    const Flags flags(argc, argv, {{"seconds", 6}, {"warmup", 1.5}, {"rounds", 3}, {"rates", 1}},
                      "library CPU per second of audio against a floor program, arecord | socat and parec | socat "
                      "at the library's period, in rotating turns (--rates 0: buffer sizes only)");
    const double dSeconds = flags.Number("seconds");
    const double dWarmUp = flags.Number("warmup");
    // At least one round, so an empty result later on can only mean that rounds failed, not that
    // none were asked for.
    const int nRounds = std::max(1, static_cast<int>(flags.Number("rounds")));
    VelmorinLibrary library;
    if (!library.Load(LibraryPath())) {
        std::fprintf(stderr, "bench_stream_cpu: %s\n", library.Error().c_str());
        return 1;
    }
    SpeakerRig speaker;
    TempFolder logs;
    const std::string strLog = logs.File("programs.log");

    PrintSection(
        "CPU per second of audio at the library's period: library (dlopen) vs floor, arecord | socat, "
        "parec | socat, virtual speaker, " +
        Fixed(dSeconds, 0) + " s windows, " + std::to_string(nRounds) + " rounds");
    const std::vector<Contestant> vecAll = {Contestant::kLibrary, Contestant::kFloor, Contestant::kArecord,
                                            Contestant::kParec, Contestant::kHost};
    std::vector<Case> vecCases = {{48000, 2, 20, vecAll, true},
                                  {48000, 2, 100, vecAll, true},
                                  {48000, 2, 500, vecAll, true}};
    if (flags.Switch("rates")) {
        for (const auto& [nRate, nChannels] :
             std::vector<std::pair<uint32_t, uint32_t>>{{8000, 1}, {16000, 1}, {44100, 2}, {96000, 2}, {192000, 2}}) {
            vecCases.push_back({nRate, nChannels, 100, {Contestant::kLibrary, Contestant::kArecord}, false});
        }
    }
    Bench bench(library, speaker, dWarmUp, dSeconds, strLog);
    int nFailed = 0;
    for (const Case& run : vecCases) {
        const size_t nContestants = run.vecContestants.size();
        // The speaker must play longer than all the runs of the case together; if the audio ran
        // out, the last contestants would be measured on nothing. Each run is given its warm-up,
        // its window and 4 s for starting and stopping, with 10 s on top. By default that is 3 * 5
        // * (1.5 + 6 + 4) + 10 = 182.5 s for a buffer-size case.
        const double dPlaySeconds =
            (run.bGoals ? nRounds : 1) * static_cast<double>(nContestants) * (dWarmUp + dSeconds + 4) + 10;
        if (!speaker.Start(run.nRate, run.nChannels, dPlaySeconds)) {
            PrintNote("skipped " + FormatName(run) + ": " + speaker.Error());
            ++nFailed;
            continue;
        }
        // The library lists the server's sources, as on a desktop (once per
        // process; a daemon started again keeps its address).
        setenv("PULSE_SERVER", speaker.ServerAddress().c_str(), 1);
        CaseRuns runs;
        runs.vecByContestant.resize(nContestants);
        // The rate cases carry the last round's goal only: one round each.
        const int nCaseRounds = run.bGoals ? nRounds : 1;
        for (int nRound = 0; nRound < nCaseRounds; ++nRound) {
            std::vector<RunFigures> vecRound(nContestants);
            bool bAll = true;
            for (size_t nTurn = 0; nTurn < nContestants; ++nTurn) {
                // The turn is shifted by the round, so a contestant isn't tied to one place in the
                // order: with five of them, round 0 begins with the library and round 1 begins
                // with the floor and ends with the library. The result is stored under the
                // contestant's own index, whatever its turn.
                const size_t i = (nTurn + static_cast<size_t>(nRound)) % nContestants;
                vecRound[i] = bench.Run(run, run.vecContestants[i]);
                if (!vecRound[i].bOk) {
                    PrintNote(std::string(Name(run.vecContestants[i])) + " gave no figures in round " +
                              std::to_string(nRound + 1) + " of " + FormatName(run));
                }
                bAll = bAll && vecRound[i].bOk;
            }
            // A round with one failed run is dropped for all contestants, which keeps the vectors
            // the same length and their rounds aligned.
            if (!bAll) continue;
            for (size_t i = 0; i < nContestants; ++i) runs.vecByContestant[i].push_back(vecRound[i]);
        }
        // No round was complete, so there is nothing to report, and the case counts as failed.
        if (runs.vecByContestant[0].empty()) {
            ++nFailed;
            continue;
        }
        ReportCase(run, runs, dSeconds);
        ReportIdleWakeUps(run, runs, dSeconds);
    }
    PrintNote(
        "ms/s = CPU milliseconds (user+system) per second of audio: the library's process without its main "
        "thread, each baseline's processes; the sound server's CPU in the same windows is apart. "
        "Figures: median (lowest-highest) of the rounds; ratios: median of the per-round ratios");
    // The status reflects cases that gave no figures, because the speaker didn't start or no round
    // was complete. A missed goal is printed but isn't counted here.
    return nFailed == 0 ? 0 : 1;
}
