/*
 * Times repeated starts and stops of the library against an emulator in a child process, and
 * compares this process's descriptors, threads and resident memory before and after. One uncounted
 * cycle comes first, then the baseline, the counted cycles, a bounded wait for resources to go,
 * and the second measurement. CycleSoakReport turns the collected result into text and measures
 * nothing itself.
 */
#include "CycleSoak.h"

#include <chrono>
#include <cstdio>
#include <sstream>

#include "Figures.h"
#include "SoakInterrupt.h"
#include "SpeakerFeed.h"
#include "VelmorinLibrary.h"
#include "support/ProcessResources.h"
#include "support/ProjectorProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSettleMs = 5000;  // for threads and descriptors to go after the last stop

double MsSince(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

ProcessFigures Measure() {
    ProcessFigures figures;
    figures.nDescriptors = CountDescriptors();
    figures.nThreads = CountThreads();
    figures.nResidentBytes = ResidentBytes();
    return figures;
}

// 3145728 bytes give "3.0 MiB".
std::string Mebibytes(int64_t nBytes) { return Fixed(static_cast<double>(nBytes) / (1 << 20), 1) + " MiB"; }

}  // namespace

CycleSoakResult RunCycleSoak(const SoakSettings& settings, const VelmorinLibrary& library) {
    CycleSoakResult result;
    ProjectorProcess emulator;
    if (!emulator.Start()) {
        result.strError = emulator.Error();
        return result;
    }
    // Stop is called even when Start failed, and a failed start still adds its time to the list,
    // so both time lists hold one entry per counted cycle.
    const auto Cycle = [&](bool bCounted) {
        const auto began = Clock::now();
        const int nStart = library.Start("127.0.0.1", emulator.Port(), static_cast<int>(SpeakerFeed::kRate),
                                         static_cast<int>(SpeakerFeed::kChannels), 16, settings.nBufferBytes);
        const double dStartMs = MsSince(began);
        if (settings.nCycleStreamMs) SoakSleep(settings.nCycleStreamMs);
        const auto stopBegan = Clock::now();
        const int nStop = library.Stop();
        if (!bCounted) return;
        ++result.nCycles;
        result.vecStartMs.push_back(dStartMs);
        result.vecStopMs.push_back(MsSince(stopBegan));
        // The old count is compared, so only the first failing result is kept: results 0, -3, -5
        // leave two failures and -3.
        if (nStart != 0 && result.nStartFailures++ == 0) result.nFirstStartFailure = nStart;
        if (nStop != 0) ++result.nStopFailures;
    };

    // The first start loads the audio plug-ins and reads the device list.
    Cycle(false);
    SoakSleep(300);
    // Taken after the warm-up, so what the first start loads for good does not show up as growth.
    result.before = Measure();
    for (uint32_t i = 0; i < settings.nCycles; ++i) {
        if (SoakInterrupted()) {
            result.bInterrupted = true;
            break;
        }
        Cycle(true);
        if ((i + 1) % 100 == 0) std::fprintf(stderr, "velmorin-soak: cycle %u of %u\n", i + 1, settings.nCycles);
    }
    WaitForThreadCount(result.before.nThreads, kSettleMs);
    // Waits only while more descriptors are open than at the baseline, and at most kSettleMs. If
    // some stay open the measurement is taken anyway and the report shows the difference.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kSettleMs);
    while (CountDescriptors() > result.before.nDescriptors && Clock::now() < deadline) SoakSleep(20);
    result.after = Measure();

    // Stopped only after the second measurement, so the emulator is running for both.
    const std::string strSummary = emulator.Stop();
    const size_t nAt = strSummary.find("velmorin-projector: port ");
    // Without a newline after nAt the length becomes larger than the rest of the text, and substr
    // then stops at its end.
    if (nAt != std::string::npos) result.strEmulatorSummary = strSummary.substr(nAt, strSummary.find('\n', nAt) - nAt);
    return result;
}

std::string CycleSoakReport(const SoakSettings& settings, const CycleSoakResult& result) {
    std::ostringstream out;
    out << "start/stop cycles: " << settings.nCycles << " against velmorin-projector in a child process, buffer "
        << settings.nBufferBytes << " bytes, " << settings.nCycleStreamMs << " ms of streaming per cycle\n";
    if (!result.strError.empty()) {
        out << "  could not run: " << result.strError << "\n";
        return out.str();
    }
    if (result.bInterrupted) out << "  ended early: interrupted\n";
    out << "  cycles:              " << result.nCycles << "; start failures " << result.nStartFailures;
    if (result.nStartFailures) out << " (first result " << result.nFirstStartFailure << ")";
    out << ", stop failures " << result.nStopFailures << "\n"
        << "  start:               " << Spread(result.vecStartMs, 1) << " ms\n"
        << "  stop:                " << Spread(result.vecStopMs, 1) << " ms\n"
        << "  descriptors:         " << result.before.nDescriptors << " -> " << result.after.nDescriptors << "\n"
        << "  threads:             " << result.before.nThreads << " -> " << result.after.nThreads << "\n";
    const int64_t nGrowth = result.after.nResidentBytes - result.before.nResidentBytes;
    // Only the plus sign is added here, since a negative growth prints its own minus.
    out << "  resident memory:     " << Mebibytes(result.before.nResidentBytes) << " -> "
        << Mebibytes(result.after.nResidentBytes) << " (" << (nGrowth >= 0 ? "+" : "")
        << Fixed(static_cast<double>(nGrowth) / 1024, 0) << " KiB";
    // An interrupt before the first counted cycle leaves nCycles at 0, which must not be divided
    // by. A growth of 409600 bytes over 100 cycles prints as 4096 bytes per cycle.
    if (result.nCycles) out << ", " << Fixed(static_cast<double>(nGrowth) / result.nCycles, 0) << " bytes per cycle";
    out << ")\n";
    if (!result.strEmulatorSummary.empty()) out << "  emulator:            " << result.strEmulatorSummary << "\n";
    return out.str();
}
