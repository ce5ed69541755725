// velmorin stream: streams this machine's sound to a projector and tells what
// happens, live on a terminal and as lines otherwise. The library's own log
// (in a private folder) is the source of the connection events; this
// program's own device list names the device the library captures, and a
// second recording from it tells whether any sound comes.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "CommandLine.h"
#include "Commands.h"
#include "LogFollower.h"
#include "ProgressLine.h"
#include "SoundWatch.h"
#include "StartResultText.h"
#include "StopSignal.h"
#include "StreamStatus.h"
#include "VelmorinLibrary.h"
#include "WorkDir.h"
#include "api/DeviceChoice.h"
#include "capture/WaveInDevice.h"
#include "capture/WaveInDeviceList.h"
#include "platform/WaveIn.h"

namespace {

constexpr uint32_t kSilenceWarningMs = 5000;
// The status loop's rate: a live line that keeps up with the clock and a stop
// within a moment, at few wake-ups (each costs the stream's own CPU).
constexpr long long kTicksPerSecond = 2;

struct StreamSettings {
    std::string strAddress;
    uint16_t wPort = 0;
    long long nRate = 44100, nChannels = 2, nBits = 16, nBuffer = 22050, nSeconds = 0;
    std::string strLibrary;
    std::string strLogCopy;
};

bool ReadStreamSettings(int argc, char** argv, StreamSettings& settings, std::string& strError) {
    ParsedArgs args;
    if (!ParseArgs(argc, argv, 2, {}, args, strError)) return false;
    if (args.vecPositional.size() != 1) {
        strError = "expected one projector address as IP:PORT, e.g. 192.0.2.7:5000";
        return false;
    }
    if (!ParseEndpoint(args.vecPositional[0], settings.strAddress, settings.wPort, strError)) return false;
    for (const auto& [strName, strValue] : args.vecOptions) {
        struct IntOption {
            const char* szName;
            long long* pValue;
            long long nMin, nMax;
        };
        const IntOption intOptions[] = {
            {"--rate", &settings.nRate, 1, 1000000},   {"--channels", &settings.nChannels, 1, 32},
            {"--bits", &settings.nBits, 8, 32},        {"--buffer", &settings.nBuffer, 1, 16LL * 1024 * 1024},
            {"--seconds", &settings.nSeconds, 0, 86400LL * 365},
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
        if (strName == "--library" || strName == "--log") {
            (strName == "--library" ? settings.strLibrary : settings.strLogCopy) = strValue;
            bKnown = true;
        }
        if (!bKnown) {
            strError = "unknown option " + strName;
            return false;
        }
    }
    return true;
}

uint64_t NowMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string Clock(uint64_t nMs) {
    char szText[32];
    std::snprintf(szText, sizeof szText, "%02llu:%02llu", static_cast<unsigned long long>(nMs / 60000),
                  static_cast<unsigned long long>(nMs / 1000 % 60));
    return szText;
}

std::string Seconds(uint64_t nMs) {
    char szText[32];
    std::snprintf(szText, sizeof szText, "%.1f s", static_cast<double>(nMs) / 1000.0);
    return szText;
}

std::string Count(uint64_t nCount, const char* szOne, const char* szMany) {
    return std::to_string(nCount) + " " + (nCount == 1 ? szOne : szMany);
}

int Fail(const std::string& strReason) {
    std::fflush(stdout);
    std::fprintf(stderr, "velmorin stream: %s\n", strReason.c_str());
    return 1;
}

}  // namespace

int RunStreamCommand(int argc, char** argv) {
    StreamSettings settings;
    std::string strError;
    if (!ReadStreamSettings(argc, argv, settings, strError)) {
        std::fprintf(stderr, "velmorin stream: %s\n", strError.c_str());
        return 2;
    }
    WorkDir work("velmorin-stream");
    if (work.Path().empty()) return Fail("cannot create a working folder in /tmp");
    LogFollower log(work.File("Velmorin.log"));
    // Without --log, a Velmorin.log in the current folder gets the lines as
    // the library itself would write them there.
    std::error_code error;
    const bool bLocalLog = settings.strLogCopy.empty() && std::filesystem::exists("Velmorin.log", error);
    if (!settings.strLogCopy.empty() && !log.KeepCopy(settings.strLogCopy, false)) {
        return Fail("cannot write the log copy " + settings.strLogCopy);
    }
    if (bLocalLog) log.KeepCopy("Velmorin.log", true);

    VelmorinLibrary library;
    if (!library.LoadWithLog(settings.strLibrary.empty() ? VelmorinLibrary::DefaultPath() : settings.strLibrary,
                             work.Path())) {
        return Fail(library.Error());
    }
    // The library and the follower hold the log open; the folder can go now,
    // so that nothing is left behind however the process ends.
    log.NewLines();
    work.Remove();
    InstallStopSignal();
    // The start may wait up to 10 s for the projector; Ctrl-C ends it at once,
    // from the moment "connecting to" can be seen on.
    SetExitAtOnce(true);
    if (StopRequested()) return 130;  // stopped before the start began
    std::printf("connecting to %s:%u (%lld Hz, %lld channels, %lld bits, %lld-byte buffers)\n",
                settings.strAddress.c_str(), settings.wPort, settings.nRate, settings.nChannels, settings.nBits,
                settings.nBuffer);
    std::fflush(stdout);
    const int nResult = library.Start(settings.strAddress.c_str(), settings.wPort, static_cast<int>(settings.nRate),
                                      static_cast<int>(settings.nChannels), static_cast<int>(settings.nBits),
                                      static_cast<int>(settings.nBuffer));
    SetExitAtOnce(false);
    if (nResult != 0) {
        library.Stop();
        log.NewLines();
        return Fail("start failed (" + std::to_string(nResult) + "): " + StartResultText(nResult));
    }
    const uint64_t nStartMs = NowMs();
    StreamStatus status(nStartMs);
    ProgressLine progress;
    progress.Line("connected to " + settings.strAddress + ":" + std::to_string(settings.wPort));

    // The device the library records from, by the same list and choice.
    std::vector<WaveInDevice*>& vecDevices = GetWaveInDevices();
    SoundWatch watch;
    std::string strDevice = "?";
    if (!vecDevices.empty()) {
        WaveInDevice& device = *vecDevices[ChooseCaptureDeviceIndex(vecDevices)];
        strDevice = device.m_caps.szPname;
        progress.Line("capturing from \"" + strDevice + "\" (" + platform::WaveInListingName() + ")");
        watch.Start(device, static_cast<int32_t>(settings.nRate), static_cast<uint32_t>(settings.nChannels),
                    static_cast<uint32_t>(settings.nBits));
    }

    bool bSilenceWarned = false;
    for (long long nTick = 0;; ++nTick) {
        const uint64_t nNow = NowMs();
        const uint64_t nElapsed = nNow - nStartMs;
        if (StopRequested() || (settings.nSeconds > 0 && nElapsed >= static_cast<uint64_t>(settings.nSeconds) * 1000)) {
            break;
        }
        for (const std::string& strLine : log.NewLines()) {
            for (const std::string& strEvent : status.Feed(strLine, nNow)) progress.Line(strEvent);
        }
        if (nTick % kTicksPerSecond == 0) {
            const std::string strDrops = status.TakeDropEvent();
            if (!strDrops.empty()) progress.Line(strDrops);
            const std::string strLoss = status.TakeCaptureLossEvent();
            if (!strLoss.empty()) progress.Line(strLoss);
        }
        if (watch.Watching()) {
            const uint32_t nSilentMs = watch.SilentMs();
            if (!bSilenceWarned && nSilentMs >= kSilenceWarningMs) {
                progress.Line("warning: no sound from \"" + strDevice + "\" for " + std::to_string(nSilentMs / 1000) +
                              " s (all zeros): is anything playing, is it muted?");
                bSilenceWarned = true;
            } else if (bSilenceWarned && nSilentMs < kSilenceWarningMs) {
                progress.Line("sound from \"" + strDevice + "\" again");
                bSilenceWarned = false;
            }
        }
        if (progress.IsTerminal() || nTick % (5 * kTicksPerSecond) == 0) {
            char szLine[240];
            std::snprintf(szLine, sizeof szLine, "%s %s:%u  %s  chunks %llu  drops %llu  reconnects %u%s",
                          status.Connected() ? "streaming to" : "reconnecting to", settings.strAddress.c_str(),
                          settings.wPort, Clock(nElapsed).c_str(), static_cast<unsigned long long>(status.Chunks()),
                          static_cast<unsigned long long>(status.Drops()), status.Reconnects(),
                          settings.nSeconds > 0 ? "" : "  (Ctrl-C stops)");
            if (progress.IsTerminal() || nTick > 0) progress.Show(szLine);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kTicksPerSecond));
    }
    const uint64_t nEndMs = NowMs();
    progress.Finish();
    watch.Stop();
    library.Stop();
    // The rest goes into the copy; a loss found at the end still counts.
    for (const std::string& strLine : log.NewLines()) {
        if (StreamStatus::IsCaptureLoss(strLine)) status.Feed(strLine, nEndMs);
    }
    std::printf("stopped after %s: %s sent, %s dropped, %s, %s without a connection\n",
                Seconds(nEndMs - nStartMs).c_str(), Count(status.Chunks(), "chunk", "chunks").c_str(),
                Count(status.Drops(), "buffer", "buffers").c_str(),
                Count(status.Reconnects(), "reconnect", "reconnects").c_str(), Seconds(status.DownMs(nEndMs)).c_str());
    if (status.CaptureLostMs() > 0) {
        std::printf("capture lost %s in all: the reader fell behind\n", CaptureLossSeconds(status.CaptureLostMs()).c_str());
    }
    std::fflush(stdout);
    if (status.MostlyUnreachable(nEndMs)) {
        return Fail(status.Connected() ? "the projector was unreachable for most of the stream"
                                       : "the projector was unreachable at the end");
    }
    return 0;
}
