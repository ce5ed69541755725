#include <chrono>
#include <cstdio>
#include <thread>

#include "CommandLine.h"
#include "Commands.h"
#include "ProgressLine.h"
#include "StartResultText.h"
#include "StopSignal.h"
#include "VelmorinLibrary.h"

namespace {

struct StreamSettings {
    std::string strAddress;
    uint16_t wPort = 0;
    long long nRate = 44100, nChannels = 2, nBits = 16, nBuffer = 22050, nSeconds = 0;
    std::string strLibrary;
};

bool ReadStreamSettings(int argc, char** argv, StreamSettings& settings, std::string& strError) {
    ParsedArgs args;
    if (!ParseArgs(argc, argv, 2, {}, args, strError)) return false;
    if (args.vecPositional.size() != 1 || !ParseEndpoint(args.vecPositional[0], settings.strAddress, settings.wPort)) {
        strError = "expected one projector address as IP:PORT, e.g. 192.0.2.7:5000";
        return false;
    }
    for (const auto& [strName, strValue] : args.vecOptions) {
        struct IntOption {
            const char* szName;
            long long* pValue;
            long long nMin, nMax;
        };
        const IntOption intOptions[] = {
            {"--rate", &settings.nRate, 1, 1000000},   {"--channels", &settings.nChannels, 1, 32},
            {"--bits", &settings.nBits, 8, 32},        {"--buffer", &settings.nBuffer, 1, 16 * 1024 * 1024},
            {"--seconds", &settings.nSeconds, 0, 86400 * 365},
        };
        bool bKnown = false;
        for (const IntOption& option : intOptions) {
            if (strName != option.szName) continue;
            bKnown = true;
            if (!ParseInt(strValue, option.nMin, option.nMax, *option.pValue)) {
                strError = strName + " needs a whole number from " + std::to_string(option.nMin) + " to " +
                           std::to_string(option.nMax);
                return false;
            }
        }
        if (strName == "--library") {
            settings.strLibrary = strValue;
            bKnown = true;
        }
        if (!bKnown) {
            strError = "unknown option " + strName;
            return false;
        }
    }
    return true;
}

}  // namespace

int RunStreamCommand(int argc, char** argv) {
    StreamSettings settings;
    std::string strError;
    if (!ReadStreamSettings(argc, argv, settings, strError)) {
        std::fprintf(stderr, "velmorin stream: %s\n", strError.c_str());
        return 2;
    }
    VelmorinLibrary library;
    if (!library.Load(settings.strLibrary.empty() ? VelmorinLibrary::DefaultPath() : settings.strLibrary)) {
        std::fprintf(stderr, "velmorin stream: %s\n", library.Error().c_str());
        return 1;
    }
    InstallStopSignal();
    std::printf("connecting to %s:%u (%lld Hz, %lld channels, %lld bits, %lld-byte buffers)\n",
                settings.strAddress.c_str(), settings.wPort, settings.nRate, settings.nChannels, settings.nBits,
                settings.nBuffer);
    const int nResult = library.Start(settings.strAddress.c_str(), settings.wPort, static_cast<int>(settings.nRate),
                                      static_cast<int>(settings.nChannels), static_cast<int>(settings.nBits),
                                      static_cast<int>(settings.nBuffer));
    if (nResult != 0) {
        std::fprintf(stderr, "velmorin stream: start failed (%d): %s\n", nResult, StartResultText(nResult));
        library.Stop();
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    ProgressLine progress;
    for (long long nTick = 0;; ++nTick) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
        if (StopRequested() || (settings.nSeconds > 0 && elapsed.count() >= settings.nSeconds)) break;
        if (nTick % 10 == 0) {
            char szLine[160];
            std::snprintf(szLine, sizeof szLine, "streaming to %s:%u  %02lld:%02lld%s", settings.strAddress.c_str(),
                          settings.wPort, static_cast<long long>(elapsed.count() / 60),
                          static_cast<long long>(elapsed.count() % 60),
                          settings.nSeconds > 0 ? "" : "  (Ctrl-C stops)");
            if (progress.IsTerminal() || nTick % 50 == 0) progress.Show(szLine);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    progress.Finish();
    library.Stop();
    std::printf("stopped\n");
    return 0;
}
