// Sound lost to flow control on a link with delay. `velmorin stream`, the real
// host, streams the paced virtual speaker through a DelayRelay (a delay each
// way, varying by a jitter) to the emulator, for several buffer sizes and
// delays: the share of sound its summary reports lost (buffers dropped), the
// share that arrived at the projector, and the --buffer it suggests when drops
// pass 5 % over 10 s, with the loss of a run at that buffer. All runs of one
// delay go at once, from the same speaker, for the same length.
#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "os_support/ChildProcess.h"
#include "projector/ProjectorEmulator.h"
#include "support/DelayRelay.h"
#include "support/Flags.h"
#include "support/Report.h"
#include "support/SpeakerRig.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kChannels = 2;
constexpr long long kBytesPerSecond = kRate * kChannels * 2;

struct Link {
    uint32_t nDelayMs;
    uint32_t nJitterMs;
};

struct Outcome {
    long long nBufferBytes = 0;
    double dLostShare = -1;     // the host's summary: dropped / elapsed
    double dArrivedShare = -1;  // at the projector: received / elapsed
    long long nSuggested = 0;   // the host's advice, 0 when none
};

long long JsonNumber(const std::string& strLine, const std::string& strKey) {
    const size_t nAt = strLine.find("\"" + strKey + "\":");
    return nAt == std::string::npos ? -1 : std::atoll(strLine.c_str() + nAt + strKey.size() + 3);
}

std::string LineOfType(const std::string& strOutput, const std::string& strType) {
    const size_t nAt = strOutput.rfind("{\"type\":\"" + strType + "\"");
    if (nAt == std::string::npos) return "";
    return strOutput.substr(nAt, strOutput.find('\n', nAt) - nAt);
}

// Streams through one relay per buffer size at once; one outcome per size.
std::vector<Outcome> RunLink(const Link& link, const std::vector<long long>& vecBuffers, double dSeconds) {
    struct Run {
        std::unique_ptr<projector::ProjectorEmulator> pEmulator;
        DelayRelay relay;
        ChildProcess host;
    };
    std::vector<std::unique_ptr<Run>> vecRuns;
    for (const long long nBuffer : vecBuffers) {
        auto pRun = std::make_unique<Run>();
        projector::Options options;
        options.nKeepPcmBytes = 0;
        pRun->pEmulator = std::make_unique<projector::ProjectorEmulator>(options);
        const int32_t nPort = pRun->pEmulator->Start();
        const uint16_t nRelayPort =
            nPort > 0 ? pRun->relay.Start(static_cast<uint16_t>(nPort), link.nDelayMs, link.nJitterMs) : 0;
        if (nRelayPort != 0) {
            pRun->host.Start({VELMORIN_CLI_PATH, "stream", "127.0.0.1:" + std::to_string(nRelayPort), "--seconds",
                              std::to_string(static_cast<long long>(dSeconds)), "--buffer", std::to_string(nBuffer),
                              "--json", "-", "--quiet"},
                             ChildProcess::Streams(ChildProcess::kNull, ChildProcess::kCapture, ChildProcess::kNull));
        }
        vecRuns.push_back(std::move(pRun));
    }
    std::vector<Outcome> vecOutcomes;
    for (size_t i = 0; i < vecRuns.size(); ++i) {
        Run& run = *vecRuns[i];
        Outcome outcome;
        outcome.nBufferBytes = vecBuffers[i];
        run.host.Wait(static_cast<int>(dSeconds * 1000) + 30000);
        const std::string strOutput = run.host.Output();
        const std::string strSummary = LineOfType(strOutput, "summary");
        const long long nElapsedMs = JsonNumber(strSummary, "elapsed_ms");
        if (nElapsedMs > 0) {
            outcome.dLostShare =
                static_cast<double>(JsonNumber(strSummary, "dropped_ms")) / static_cast<double>(nElapsedMs);
            run.pEmulator->Stop();
            const double dReceivedMs =
                1000.0 * static_cast<double>(run.pEmulator->Snapshot().totals.nBytes) / kBytesPerSecond;
            outcome.dArrivedShare = dReceivedMs / static_cast<double>(nElapsedMs);
        }
        const std::string strAdvice = LineOfType(strOutput, "advice");
        if (!strAdvice.empty()) outcome.nSuggested = JsonNumber(strAdvice, "suggested_buffer");
        vecOutcomes.push_back(outcome);
    }
    return vecOutcomes;
}

std::string Percent(double dShare) { return dShare < 0 ? "?" : Fixed(100.0 * dShare, 1) + " %"; }
std::string Ms(long long nBytes) { return Fixed(1000.0 * static_cast<double>(nBytes) / kBytesPerSecond, 0) + " ms"; }

}  // namespace

int main(int argc, char** argv) {
    const Flags flags(argc, argv, {{"seconds", 20}},
                      "sound lost to flow control through a delaying link, by buffer size and delay");
    const double dSeconds = flags.Number("seconds");
    PrintSection("sound lost to flow control: velmorin stream through a delaying link (44100 Hz stereo 16-bit)");
    setenv("VELMORIN_CAPTURE_BACKEND", "alsa", 1);
    SpeakerRig speaker;
    if (!speaker.Start(kRate, kChannels, 20 * (dSeconds + 5))) {
        PrintNote("skipped: " + speaker.Error());
        return 1;
    }
    const std::vector<long long> vecBuffers = {3528, 8820, 17640, 35280};  // 20, 50, 100, 200 ms
    const Link links[] = {{0, 0}, {20, 10}, {40, 20}, {60, 30}, {100, 50}};
    std::printf("| delay each way | buffer | lost (host) | arrived (projector) | advice | lost with the advice |\n");
    std::printf("| --- | --- | --- | --- | --- | --- |\n");
    for (const Link& link : links) {
        const std::vector<Outcome> vecOutcomes = RunLink(link, vecBuffers, dSeconds);
        std::vector<long long> vecSuggested;
        for (const Outcome& outcome : vecOutcomes) {
            if (outcome.nSuggested > 0) vecSuggested.push_back(outcome.nSuggested);
        }
        const std::vector<Outcome> vecAdvised =
            vecSuggested.empty() ? std::vector<Outcome>{} : RunLink(link, vecSuggested, dSeconds);
        size_t nAdvised = 0;
        for (const Outcome& outcome : vecOutcomes) {
            std::string strAdvice = "none", strAdvisedLoss = "";
            if (outcome.nSuggested > 0) {
                strAdvice = "--buffer " + std::to_string(outcome.nSuggested) + " (" + Ms(outcome.nSuggested) + ")";
                strAdvisedLoss = nAdvised < vecAdvised.size() ? Percent(vecAdvised[nAdvised++].dLostShare) : "?";
            }
            std::printf("| %u ± %u ms | %lld (%s) | %s | %s | %s | %s |\n", link.nDelayMs, link.nJitterMs,
                        outcome.nBufferBytes, Ms(outcome.nBufferBytes).c_str(), Percent(outcome.dLostShare).c_str(),
                        Percent(outcome.dArrivedShare).c_str(), strAdvice.c_str(), strAdvisedLoss.c_str());
            std::fflush(stdout);
        }
    }
    PrintNote("each run " + Fixed(dSeconds, 0) +
              " s; lost: the host's summary (dropped buffers x buffer length / "
              "elapsed); arrived: audio bytes at the projector / elapsed");
    return 0;
}
