// velmorin-soak: long measurements of libvelmorin.so (see --help); not a test.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "CycleSoak.h"
#include "FloodSoak.h"
#include "RestartSoak.h"
#include "SoakInterrupt.h"
#include "SoakSettings.h"
#include "SpeakerFeed.h"
#include "StopSoak.h"
#include "VelmorinLibrary.h"

int main(int argc, char** argv) {
    // Run from the build tree: the scripts are the copies beside the host.
    setenv("VELMORIN_SCRIPTS", VELMORIN_BUILD_SCRIPTS_DIR, 0);
    SoakSettings settings;
    std::string strError;
    if (!ParseSoakSettings(argc, argv, settings, strError)) {
        std::fprintf(stderr, "velmorin-soak: %s (see --help)\n", strError.c_str());
        return 2;
    }
    if (settings.bHelp) {
        std::fputs(SoakHelpText().c_str(), stdout);
        return 0;
    }
    WatchForInterrupt();

    SpeakerFeed speaker;
    if (!speaker.Start(strError)) {
        std::fprintf(stderr, "velmorin-soak: %s\n", strError.c_str());
        return 1;
    }
    // The library's choice of backend, made explicit; through PulseAudio the
    // speaker's monitor is the source a desktop user's stream would have.
    setenv("VELMORIN_CAPTURE_BACKEND", settings.strCapture.c_str(), 1);
    if (settings.strCapture == "pulse") setenv("PULSE_SERVER", speaker.ServerAddress().c_str(), 1);
    VelmorinLibrary library;
    const std::string strLibrary = settings.strLibrary.empty() ? VelmorinLibrary::DefaultPath() : settings.strLibrary;
    // The floods measure the log's growth: the library then logs from its load on.
    char szLogDir[] = "/tmp/velmorin-soak-i18-log-XXXXXX";
    const bool bLog = settings.nFloodSeconds != 0 && mkdtemp(szLogDir) != nullptr;
    const std::string strLogPath = bLog ? std::string(szLogDir) + "/Velmorin.log" : "";
    if (!(bLog ? library.LoadWithLog(strLibrary, szLogDir) : library.Load(strLibrary))) {
        std::fprintf(stderr, "velmorin-soak: %s\n", library.Error().c_str());
        return 1;
    }
    std::fprintf(stderr, "velmorin-soak: library %s\n", library.Path().c_str());

    // The restarts come first: the cycles need no audio, and a start that
    // waited out its version wait would change the library's framing for good.
    bool bRan = true;
    if (settings.nRestarts != 0) {
        const RestartSoakResult restarts = RunRestartSoak(settings, library, speaker);
        std::fputs(RestartSoakReport(settings, restarts).c_str(), stdout);
        std::fflush(stdout);
        bRan = restarts.strError.empty();
    }
    if (settings.nCycles != 0 && !SoakInterrupted()) {
        const CycleSoakResult cycles = RunCycleSoak(settings, library);
        std::fputs(CycleSoakReport(settings, cycles).c_str(), stdout);
        bRan = bRan && cycles.strError.empty();
    }
    if (settings.nStopRounds != 0 && !SoakInterrupted()) {
        const StopSoakResult stops = RunStopSoak(settings, library);
        std::fputs(StopSoakReport(settings, stops).c_str(), stdout);
        std::fflush(stdout);
    }
    if (bLog && !SoakInterrupted()) {
        const FloodSoakResult floods = RunFloodSoak(settings, library, strLogPath);
        std::fputs(FloodSoakReport(settings, floods).c_str(), stdout);
        bRan = bRan && floods.strError.empty();
    }
    library.Stop();
    if (bLog) {
        std::remove(strLogPath.c_str());
        rmdir(szLogDir);
    }
    return bRan ? 0 : 1;
}
