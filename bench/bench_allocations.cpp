// Allocations per chunk in steady state: the real libvelmorin.so (dlopen)
// streams to the in-process projector emulator, which acknowledges every
// chunk, so the capture path, the send path, the receive thread and the
// dispatcher thread all run. A counting allocator of this binary
// (alloc_hook/) attributes every allocation to the module of its innermost
// caller: ours (libvelmorin.so) against PulseAudio's, ALSA's and the
// emulator's. Two capture sources: the ALSA virtual microphone (a file, no
// PulseAudio, unpaced: as many chunks as the path can carry) and the
// PulseAudio virtual speaker (paced, 20 ms buffers).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AllocationHook.h"
#include "VelmorinLibrary.h"
#include "os_support/ChildProcess.h"
#include "projector/ProjectorEmulator.h"
#include "support/BenchPaths.h"
#include "support/Flags.h"
#include "support/Report.h"
#include "support/SpeakerRig.h"
#include "support/TaskProbe.h"
#include "support/ThreadRoles.h"
#include "support/TempFolder.h"
#include "support/TestPcm.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kChannels = 2;
constexpr int kBufferBytes = 3840;  // 20 ms
constexpr size_t kShownSites = 6;

// The library's threads by role; the others were there before the start
// (this program's and the in-process emulator's).
std::string ThreadName(pid_t tid, const std::vector<ThreadRole>& vecRoles) {
    for (const ThreadRole& role : vecRoles) {
        if (role.tid == tid) return role.strRole;
    }
    return "bench or emulator";
}

// Drops the template arguments of a function name: "std::deque<T>::push_back" -> "std::deque::push_back".
std::string WithoutTemplateArguments(const std::string& strName) {
    std::string strShort;
    int nDepth = 0;
    for (const char ch : strName) {
        if (ch == '<') ++nDepth;
        if (nDepth == 0) strShort.push_back(ch);
        if (ch == '>' && nDepth > 0) --nDepth;
    }
    return strShort;
}

// For each offset into the library, from its debug information: the function
// that makes the call and what was inlined into it on the way, as
// "Function (file:line) via std::inlined::call".
std::vector<std::string> SiteNames(const std::string& strLibrary, const std::vector<alloc_hook::Site>& vecSites) {
    std::vector<std::vector<std::string>> vecFrames(vecSites.size());
    std::vector<std::string> vecNames(vecSites.size());
    if (strLibrary.empty() || vecSites.empty()) return vecNames;
    std::vector<std::string> vecCommand = {"addr2line", "-f", "-C", "-i", "-p", "-e", strLibrary};
    // A return address: the call itself is the byte before.
    for (const alloc_hook::Site& site : vecSites) {
        std::ostringstream address;
        address << "0x" << std::hex << site.nOffset - 1;
        vecCommand.push_back(address.str());
    }
    std::istringstream output(RunProgram(vecCommand).strOutput);
    int nSite = -1;
    for (std::string strLine; std::getline(output, strLine);) {
        const bool bInlinedBy = strLine.rfind(" (inlined by) ", 0) == 0;
        if (!bInlinedBy) ++nSite;
        if (nSite < 0 || nSite >= static_cast<int>(vecFrames.size())) continue;
        const std::string strText = bInlinedBy ? strLine.substr(14) : strLine;
        const size_t nAt = strText.rfind(" at ");
        std::string strFunction = WithoutTemplateArguments(nAt == std::string::npos ? strText : strText.substr(0, nAt));
        const size_t nParen = strFunction.find('(');
        if (nParen != std::string::npos) strFunction.resize(nParen);
        const std::string strFile = nAt == std::string::npos ? "" : strText.substr(strText.rfind('/') + 1);
        vecFrames[static_cast<size_t>(nSite)].push_back(strFunction + " (" + strFile + ")");
    }
    for (size_t i = 0; i < vecFrames.size(); ++i) {
        const std::vector<std::string>& vecChain = vecFrames[i];  // innermost first
        if (vecChain.empty()) continue;
        vecNames[i] = vecChain.back();
        if (vecChain.size() > 1) {
            const std::string& strVia = vecChain[vecChain.size() - 2];
            vecNames[i] += " via " + strVia.substr(0, strVia.find(' '));
        }
    }
    return vecNames;
}

struct Scenario {
    std::string strName;
    double dWarmUpSeconds;
    double dSeconds;
};

void ReportCounts(uint64_t nChunks, double dSeconds, const std::vector<ThreadRole>& vecRoles) {
    uint64_t anTotals[alloc_hook::kOriginCount] = {};
    std::map<pid_t, alloc_hook::ThreadCounts> mapThreads;
    for (const alloc_hook::ThreadCounts& counts : alloc_hook::CountsByThread()) {
        for (int n = 0; n < alloc_hook::kOriginCount; ++n) anTotals[n] += counts.anByOrigin[n];
        mapThreads[counts.tid] = counts;
    }
    const double dChunks = nChunks > 0 ? static_cast<double>(nChunks) : 1;
    PrintFigure("chunks in the window", std::to_string(nChunks) + " in " + Fixed(dSeconds, 1) + " s");
    const double dOurs = static_cast<double>(anTotals[alloc_hook::kOurs]) / dChunks;
    PrintGoal("ours per chunk", Fixed(dOurs, 3) + " (" + std::to_string(anTotals[alloc_hook::kOurs]) + " in all)", "0",
              anTotals[alloc_hook::kOurs] == 0 && nChunks > 0);
    std::string strOthers;
    for (int n = alloc_hook::kPulse; n < alloc_hook::kOriginCount; ++n) {
        strOthers += std::string(strOthers.empty() ? "" : ", ") + alloc_hook::OriginName(n) + " " +
                     Fixed(static_cast<double>(anTotals[n]) / dChunks, 2);
    }
    PrintFigure("others per chunk", strOthers);
    for (const auto& [tid, counts] : mapThreads) {
        uint64_t nAll = 0;
        for (uint64_t nCount : counts.anByOrigin) nAll += nCount;
        if (nAll == 0) continue;
        std::string strLine;
        for (int n = 0; n < alloc_hook::kOriginCount; ++n) {
            if (counts.anByOrigin[n] != 0)
                strLine += std::string(strLine.empty() ? "" : ", ") + alloc_hook::OriginName(n) + " " +
                           std::to_string(counts.anByOrigin[n]);
        }
        PrintFigure("  thread " + ThreadName(tid, vecRoles), strLine);
    }
    std::vector<alloc_hook::Site> vecSites = alloc_hook::OurSites();
    if (vecSites.size() > kShownSites) vecSites.resize(kShownSites);
    const std::vector<std::string> vecNames = SiteNames(alloc_hook::OursPath(), vecSites);
    for (size_t i = 0; i < vecSites.size(); ++i) {
        PrintFigure("  ours at", std::to_string(vecSites[i].nCount) + "x " + vecNames[i]);
    }
}

// Streams from the capture device the ALSA configuration selects, counts in
// the window after the warm-up. False when the stream could not run.
bool RunScenario(const VelmorinLibrary& library, const Scenario& scenario) {
    PrintSection("allocations per chunk: " + scenario.strName);
    projector::Options options;
    options.nKeepPcmBytes = 0;  // count only: the emulator's memory stays flat
    options.nMaxChunkRecords = 0;
    projector::ProjectorEmulator emulator(options);
    if (emulator.Start() <= 0) {
        PrintNote("skipped: the emulator did not start: " + emulator.StartError());
        return false;
    }
    const std::vector<pid_t> vecBefore = ListOwnTasks();
    const int nStarted = library.Start("127.0.0.1", emulator.Port(), kRate, kChannels, 16, kBufferBytes);
    if (nStarted != 0 || !emulator.WaitForChunks(10, 5000)) {
        PrintNote("skipped: the stream did not run (start result " + std::to_string(nStarted) + ")");
        library.Stop();
        return false;
    }
    // The names only label the lines; the call sites below show which thread is which.
    bool bRolesChecked = false;
    const std::vector<ThreadRole> vecRoles = NameNewThreads(vecBefore, bRolesChecked);
    std::this_thread::sleep_for(std::chrono::duration<double>(scenario.dWarmUpSeconds));
    // Every module is loaded by now, the capture plugin too.
    alloc_hook::LoadModules("libvelmorin.so");
    alloc_hook::Reset();
    const uint64_t nChunksBefore = emulator.Snapshot().totals.nChunks;
    const auto start = std::chrono::steady_clock::now();
    alloc_hook::StartCounting();
    std::this_thread::sleep_for(std::chrono::duration<double>(scenario.dSeconds));
    alloc_hook::StopCounting();
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const uint64_t nChunks = emulator.Snapshot().totals.nChunks - nChunksBefore;
    ReportCounts(nChunks, dSeconds, vecRoles);
    library.Stop();
    emulator.Stop();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const Flags flags(argc, argv, {{"seconds", 3}, {"warmup", 1}, {"source", 0}},
                      "allocations per chunk of libvelmorin.so in steady state, ours against the audio stack's "
                      "(--source 1: ALSA virtual mic only, 2: PulseAudio virtual speaker only)");
    const double dSeconds = flags.Number("seconds");
    const double dWarmUp = flags.Number("warmup");
    const int nSource = static_cast<int>(flags.Number("source"));
    if (nSource == 0) {
        // The library lists the capture devices once per process: one process per source.
        int nFailed = 0;
        for (const char* szSource : {"1", "2"}) {
            nFailed += RunProgram({"/proc/self/exe", "--seconds", Fixed(dSeconds, 3), "--warmup", Fixed(dWarmUp, 3),
                                   "--source", szSource},
                                  {ChildProcess::kNull, ChildProcess::kInherit, ChildProcess::kInherit})
                           .nExitCode != 0;
        }
        PrintNote(
            "ours = the innermost caller outside the C/C++ runtime is libvelmorin.so; chunks = those the "
            "emulator received (buffers that flow control dropped are not among them)");
        return nFailed == 0 ? 0 : 1;
    }

    VelmorinLibrary library;
    if (!library.Load(LibraryPath())) {
        std::fprintf(stderr, "bench_allocations: %s\n", library.Error().c_str());
        return 1;
    }
    if (nSource == 1) {
        TempFolder folder;
        const std::string strRaw = folder.File("mic.raw");
        const std::string strConfig = folder.File("mic.conf");
        if (!folder.Ok() || !WriteFile(strRaw, MakeTestPcm(kRate, kChannels, 1.0)) ||
            RunProgram({"bash", ScriptPath("alsa-virtual-mic.sh"), strRaw, strConfig},
                       {ChildProcess::kNull, ChildProcess::kNull, ChildProcess::kNull})
                    .nExitCode != 0) {
            PrintSection("allocations per chunk: ALSA virtual mic");
            PrintNote("skipped: the virtual microphone could not be written");
            return 1;
        }
        setenv("ALSA_CONFIG_PATH", strConfig.c_str(), 1);
        return RunScenario(library,
                           {"ALSA virtual mic (file, unpaced, no PulseAudio), 20 ms buffers", dWarmUp, dSeconds})
                   ? 0
                   : 1;
    }
    SpeakerRig speaker;
    if (!speaker.Start(kRate, kChannels, dWarmUp + 2 * dSeconds + 10)) {
        PrintSection("allocations per chunk: PulseAudio virtual speaker");
        PrintNote("skipped: " + speaker.Error());
        return 1;
    }
    return RunScenario(library, {"PulseAudio virtual speaker (paced), 20 ms buffers", dWarmUp, 2 * dSeconds}) ? 0 : 1;
}
