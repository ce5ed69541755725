// velmorin stream: streams this machine's sound to a projector and tells what
// happens, live on a terminal and as lines otherwise (and as JSON lines with
// --json). The library's own log (in a private folder) is the source of the
// connection events; this program's own device list names the device the
// library captures, and the sound server's peaks of it (or a second recording
// from it) tell whether any sound comes. All of this program's own work runs
// on its main thread, once a second.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>

#include "CommandLine.h"
#include "Commands.h"
#include "DeviceSelection.h"
#include "FollowedLogSpace.h"
#include "os_support/JournalStream.h"
#include "JsonLine.h"
#include "LogFollower.h"
#include "NameLookup.h"
#include "ProcessEnvironment.h"
#include "QuietLibraries.h"
#include "SoundWatch.h"
#include "SourceFormatQuery.h"
#include "StartResultText.h"
#include "StopSignal.h"
#include "StreamOptions.h"
#include "StreamReport.h"
#include "VerboseLines.h"
#include "StreamStatus.h"
#include "VelmorinLibrary.h"
#include "WorkDir.h"

namespace {

constexpr uint32_t kSilenceWarningMs = 5000;
// The status loop's rate: a live line that keeps up with the clock, at few
// wake-ups (each costs the stream's own CPU). A stop ends the wait at once.
constexpr long long kTicksPerSecond = 1;
constexpr uint64_t kRetryMs = 5000;
// With --reconnect-forever and a host name: how long the projector is away
// before, and how often, the name is looked up again.
constexpr uint64_t kLookUpAgainMs = 5000;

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

void SayError(const std::string& strText) {
    std::fflush(stdout);
    static const std::string s_strPrefix = JournalPrefix(IsJournalStream(stderr), JournalPriority::kError);
    std::istringstream lines(strText);
    for (std::string strLine; std::getline(lines, strLine);)
        std::fprintf(stderr, "%svelmorin stream: %s\n", s_strPrefix.c_str(), strLine.c_str());
}

// A line of the library's log on standard error (-v), with its priority for the journal.
void ShowLibraryLine(const std::string& strLine) {
    static const bool s_bJournal = IsJournalStream(stderr);
    std::fprintf(stderr, "%s%s\n", JournalPrefix(s_bJournal, LibraryLinePriority(strLine)).c_str(), strLine.c_str());
}

int Fail(StreamReport& report, const std::string& strReason) {
    report.Finish();
    report.Json(JsonLine("error").Text("text", strReason).Str());
    SayError(strReason);
    return 1;
}

// Sleeps up to nMs, less when a stop is asked for; false then.
bool WaitUnlessStopped(uint64_t nMs) { return !WaitForStopSignal(static_cast<uint32_t>(nMs)); }

// The library's log lines since the last call, to the status and, with
// --verbose, to standard error.
class LogReader {
public:
    LogReader(LogFollower& log, StreamStatus& status, StreamReport& report, int nVerbose)
        : m_log(log), m_status(status), m_report(report), m_nVerbose(nVerbose) {}
    // bStopped: the lines logged up to the stop, read after it.
    void Read(bool bStopped) {
        const uint64_t nNow = NowMs();
        for (const std::string& strLine : m_log.NewLines()) {
            if (ShowsLibraryLine(strLine, m_nVerbose)) ShowLibraryLine(strLine);
            if (bStopped) {
                m_status.FeedAfterStop(strLine);
                continue;
            }
            for (const StreamEvent& event : m_status.Feed(strLine, nNow)) {
                m_report.Say(event.strText, event.bWarning);
                m_report.Json(event.strJson);
            }
        }
    }

private:
    LogFollower& m_log;
    StreamStatus& m_status;
    StreamReport& m_report;
    int m_nVerbose;
};

// Resolves and starts until the start succeeds (0), fails for good (its
// exit code), or a stop is asked for (130, for EndByStopSignal).
int StartStream(const StreamOptions& options, VelmorinLibrary& library, LogFollower& log, StreamReport& report,
                std::string& strAddress) {
    const StreamFormat& format = options.format;
    for (;;) {
        std::string strError;
        if (!ResolveIPv4(options.strHost, strAddress, strError)) {
            if (!options.bReconnectForever) return Fail(report, strError);
            report.Say(strError + "; trying again in " + Seconds(kRetryMs), true);
            report.Json(JsonLine("error").Text("text", strError).Str());
            if (!WaitUnlessStopped(kRetryMs)) return 130;
            continue;
        }
        const std::string strShown =
            strAddress == options.strHost ? strAddress : options.strHost + " (" + strAddress + ")";
        char szLine[320];
        std::snprintf(szLine, sizeof szLine,
                      "connecting to %s:%u (%lld Hz, %lld channels, %lld bits, %lld-byte buffers)", strShown.c_str(),
                      options.wPort, format.nRate, format.nChannels, format.nBits, format.nBufferBytes);
        report.Say(szLine);
        report.Json(JsonLine("start")
                        .Text("host", options.strHost)
                        .Text("address", strAddress)
                        .Number("port", options.wPort)
                        .Number("rate", format.nRate)
                        .Number("channels", format.nChannels)
                        .Number("bits", format.nBits)
                        .Number("buffer", format.nBufferBytes)
                        .Str());
        // The start may wait up to 10 s for the projector; Ctrl-C ends it at
        // once, from the moment "connecting to" can be seen on.
        SetExitAtOnce(true);
        if (StopRequested()) return 130;
        const int nResult = library.Start(strAddress.c_str(), options.wPort, static_cast<int>(format.nRate),
                                          static_cast<int>(format.nChannels), static_cast<int>(format.nBits),
                                          static_cast<int>(format.nBufferBytes));
        SetExitAtOnce(false);
        if (nResult == 0) return 0;
        library.Stop();
        for (const std::string& strLine : log.NewLines()) {
            if (ShowsLibraryLine(strLine, options.nVerbose)) ShowLibraryLine(strLine);
        }
        const std::string strReason = "start failed (" + std::to_string(nResult) + "): " + StartResultText(nResult);
        // A projector or a network that is not there yet may come; a device
        // or a format that fails does not come right by waiting.
        const bool bMayComeRight = nResult == -10 || nResult == -20;
        if (!options.bReconnectForever || !bMayComeRight) return Fail(report, strReason);
        report.Say(strReason + "; trying again in " + Seconds(kRetryMs), true);
        report.Json(JsonLine("error").Text("text", strReason).Str());
        if (!WaitUnlessStopped(kRetryMs)) return 130;
    }
}

}  // namespace

int RunStreamCommand(int argc, char** argv) {
    StreamOptions options;
    std::string strError;
    if (!ReadStreamOptions(argc, argv, options, strError)) {
        SayError(strError);
        return 2;
    }
    if (!LetsSoundLibrariesSpeak(options.nVerbose)) QuietSoundLibraries();
    StreamReport report(options.strJson, options.bQuiet);
    if (!report.Ok()) {
        SayError("cannot write " + options.strJson);
        return 1;
    }
    if (report.JsonOnStdout()) StopNoticeOnStderr();

    // The device the library will capture, by the same list and choice; a
    // device that is not listed is a bad command line, told with the list.
    const DeviceSelection selection = SelectCaptureDevice(options.strDevice);
    if (selection.bSettingProblem) {
        SayError(selection.strProblem);
        PrintDeviceList(stderr, selection.listing.vecDevices, selection.listing.vecDevices.size());
        return 2;
    }
    if (selection.bServerSilent) return Fail(report, selection.strProblem);
    // Nothing to capture: what would list more comes before the start fails.
    if (selection.listing.vecDevices.empty() && !selection.strHint.empty()) SayError(selection.strHint);
    // A source of a sound server streams in the format the server runs it at,
    // unless the command line says otherwise: no conversion, bit-exact sound.
    if (selection.nChosen < selection.listing.vecDevices.size()) {
        const CaptureDeviceInfo& device = selection.listing.vecDevices[selection.nChosen].info;
        SourceFormat source;
        if (device.bServerSource && QuerySourceFormat(device.strSystemName, source)) {
            FollowSourceFormat(source, options.given, options.format);
        }
    }
    // The library captures what the command line, VELMORIN_CAPTURE_DEVICE or
    // the sound server's PULSE_SOURCE named.
    if (!selection.strWanted.empty()) SetProcessEnvironment("VELMORIN_CAPTURE_DEVICE", selection.strWanted);

    // The library's log lives there, in memory where the system allows.
    std::optional<WorkDir> work;
    if (const std::string strMemory = MemoryTempDir(); !strMemory.empty()) work.emplace("velmorin-stream", strMemory);
    if (!work || work->Path().empty()) work.emplace("velmorin-stream");
    if (work->Path().empty()) return Fail(report, "cannot create a working folder in /tmp");
    LogFollower log(work->File("Velmorin.log"));
    // Without --log, a Velmorin.log in the current folder gets the lines as
    // the library itself would write them there.
    std::error_code error;
    const bool bLocalLog = options.strLogCopy.empty() && std::filesystem::exists("Velmorin.log", error);
    if (!options.strLogCopy.empty() && !log.KeepCopy(options.strLogCopy, false)) {
        return Fail(report, "cannot write the log copy " + options.strLogCopy);
    }
    if (bLocalLog) log.KeepCopy("Velmorin.log", true);

    VelmorinLibrary library;
    if (!library.LoadWithLog(options.strLibrary.empty() ? VelmorinLibrary::DefaultPath() : options.strLibrary,
                             work->Path())) {
        return Fail(report, library.Error());
    }
    // The library and the follower hold the log open; the folder can go now,
    // so that nothing is left behind however the process ends.
    log.NewLines();
    work->Remove();
    InstallStopSignal();

    std::string strAddress;
    const int nStarted = StartStream(options, library, log, report, strAddress);
    if (nStarted == 130) EndByStopSignal();
    if (nStarted != 0) return nStarted;

    const StreamFormat& format = options.format;
    const uint64_t nStartMs = NowMs();
    StreamStatus status(nStartMs, BufferMs(format), format.nChannels * (format.nBits / 8), BytesPerSecond(format));
    LogReader reader(log, status, report, options.nVerbose);
    std::string strTarget = strAddress + ":" + std::to_string(options.wPort);
    // A service that follows a name: the projector may come back at another address.
    const bool bFollowName = options.bReconnectForever && !IsIPv4Literal(options.strHost);
    uint64_t nLookUpAtMs = 0;
    report.Say("connected to " + strTarget);
    report.Json(
        JsonLine("connected").Number("at_ms", 0).Text("address", strAddress).Number("port", options.wPort).Str());

    SoundWatch watch;
    std::string strDevice = "?";
    if (selection.nChosen < selection.listing.vecDevices.size()) {
        const ListedCaptureDevice& device = selection.listing.vecDevices[selection.nChosen];
        strDevice = device.info.strName;
        const std::string& strListingName = selection.listing.strListingName;
        report.Say("capturing from \"" + strDevice + "\" (" + strListingName + ")");
        report.Json(JsonLine("device")
                        .Number("index", device.info.nIndex)
                        .Text("name", strDevice)
                        .Text("source", device.info.strSystemName)
                        .Text("backend", strListingName)
                        .Str());
        watch.Start(device, static_cast<int32_t>(format.nRate), static_cast<uint32_t>(format.nChannels),
                    static_cast<uint32_t>(format.nBits));
    }

    bool bSilenceWarned = false;
    // Warns once the device has been silent for kSilenceWarningMs, and says
    // when sound comes back.
    const auto checkSound = [&](uint64_t nElapsed) {
        if (!watch.Watching()) return;
        watch.Poll();
        const uint32_t nSilentMs = watch.SilentMs();
        if (!bSilenceWarned && nSilentMs >= kSilenceWarningMs) {
            report.Say("warning: no sound from \"" + strDevice + "\" for " + std::to_string(nSilentMs / 1000) +
                           " s (all zeros): is anything playing, is it muted?",
                       true);
            report.Json(JsonLine("silence")
                            .Number("at_ms", static_cast<long long>(nElapsed))
                            .Number("silent_ms", nSilentMs)
                            .Str());
            bSilenceWarned = true;
        } else if (bSilenceWarned && nSilentMs < kSilenceWarningMs) {
            report.Say("sound from \"" + strDevice + "\" again");
            report.Json(JsonLine("sound").Number("at_ms", static_cast<long long>(nElapsed)).Str());
            bSilenceWarned = false;
        }
    };
    // Before the next tick: the moment the silence warning falls due, when
    // that comes first, so that it is not up to a tick late.
    const auto silenceDueMs = [&](uint64_t nNow) -> uint64_t {
        if (!watch.Watching() || bSilenceWarned) return std::numeric_limits<uint64_t>::max();
        const uint32_t nSilentMs = watch.SilentMs();
        return nNow + (nSilentMs >= kSilenceWarningMs ? 0 : kSilenceWarningMs - nSilentMs);
    };
    constexpr uint64_t kTickMs = 1000 / kTicksPerSecond;
    uint64_t nNextTickMs = nStartMs;
    for (long long nTick = 0;; ++nTick) {
        const uint64_t nNow = NowMs();
        const uint64_t nElapsed = nNow - nStartMs;
        if (StopRequested() || (options.nSeconds > 0 && nElapsed >= static_cast<uint64_t>(options.nSeconds) * 1000)) {
            break;
        }
        reader.Read(false);
        if (bFollowName && !status.Connected() && status.DownMs(nNow) >= kLookUpAgainMs && nNow >= nLookUpAtMs) {
            nLookUpAtMs = nNow + kLookUpAgainMs;
            std::string strNewAddress, strLookUpError;
            if (ResolveIPv4(options.strHost, strNewAddress, strLookUpError) && strNewAddress != strAddress) {
                char szMoved[320];
                std::snprintf(szMoved, sizeof szMoved, "%s is at %s now (was %s)", options.strHost.c_str(),
                              strNewAddress.c_str(), strAddress.c_str());
                report.Say(szMoved, true);
                report.Json(JsonLine("moved")
                                .Number("at_ms", static_cast<long long>(nElapsed))
                                .Text("host", options.strHost)
                                .Text("address", strNewAddress)
                                .Text("was", strAddress)
                                .Str());
                library.Stop();
                reader.Read(false);
                if (StartStream(options, library, log, report, strAddress) != 0) break;  // stopped meanwhile
                strTarget = strAddress + ":" + std::to_string(options.wPort);
                continue;
            }
        }
        if (nTick % kTicksPerSecond == 0) {
            for (const StreamEvent& event : status.TakeLossEvents(nNow)) {
                report.Say(event.strText, event.bWarning);
                report.Json(event.strJson);
            }
            report.Json(JsonLine("status")
                            .Number("at_ms", static_cast<long long>(nElapsed))
                            .Flag("connected", status.Connected())
                            .Number("chunks", static_cast<long long>(status.Chunks()))
                            .Number("drops", static_cast<long long>(status.Drops()))
                            .Number("dropped_ms", static_cast<long long>(status.DroppedMs()))
                            .Number("capture_lost_ms", static_cast<long long>(status.CaptureLostMs()))
                            .Number("reconnects", status.Reconnects())
                            .Str());
        }
        checkSound(nElapsed);
        if (report.IsTerminal() || nTick % kTicksPerSecond == 0) {
            char szLine[320];
            const std::string strLost = Seconds(status.DroppedMs() + status.CaptureLostMs());
            std::snprintf(szLine, sizeof szLine, "%s %s  %s  chunks %llu  lost %s  reconnects %u%s",
                          status.Connected() ? "streaming to" : "reconnecting to", strTarget.c_str(),
                          Clock(nElapsed).c_str(), static_cast<unsigned long long>(status.Chunks()), strLost.c_str(),
                          status.Reconnects(), options.nSeconds > 0 || !report.IsTerminal() ? "" : "  (Ctrl-C stops)");
            // Without a terminal a line comes when one of these changes (or once a minute).
            std::string strState = status.Connected() ? "up " : "down ";
            strState += strTarget;
            strState += ' ';
            strState += strLost;
            strState += ' ';
            strState += std::to_string(status.Reconnects());
            if (report.IsTerminal() || nTick > 0) report.Status(szLine, strState);
        }
        // To the next tick on the loop's own clock, so that the ticks do not
        // drift; after a long pause (a new start) the ticks go on from now.
        nNextTickMs += kTickMs;
        const uint64_t nAfterMs = NowMs();
        if (nNextTickMs <= nAfterMs) nNextTickMs = nAfterMs + kTickMs;
        if (const uint64_t nDueMs = silenceDueMs(nAfterMs); nDueMs < nNextTickMs) {
            if (WaitForStopSignal(static_cast<uint32_t>(nDueMs - nAfterMs))) continue;
            checkSound(NowMs() - nStartMs);
        }
        const uint64_t nBeforeWaitMs = NowMs();
        if (nNextTickMs > nBeforeWaitMs) WaitForStopSignal(static_cast<uint32_t>(nNextTickMs - nBeforeWaitMs));
    }
    const uint64_t nEndMs = NowMs();
    report.Finish();
    watch.Stop();
    library.Stop();
    // What the library logged up to its stop counts as well (the last chunks).
    reader.Read(true);
    const bool bUnreachable = status.MostlyUnreachable(nEndMs);
    std::fprintf(report.Text(),
                 "stopped after %s: %s sent, %s dropped (%s of sound), capture lost %s, %s, %s without a connection\n",
                 Seconds(nEndMs - nStartMs).c_str(), Count(status.Chunks(), "chunk", "chunks").c_str(),
                 Count(status.Drops(), "buffer", "buffers").c_str(), Seconds(status.DroppedMs()).c_str(),
                 Seconds(status.CaptureLostMs()).c_str(), Count(status.Reconnects(), "reconnect", "reconnects").c_str(),
                 Seconds(status.DownMs(nEndMs)).c_str());
    std::fflush(report.Text());
    report.Json(JsonLine("summary")
                    .Number("elapsed_ms", static_cast<long long>(nEndMs - nStartMs))
                    .Number("chunks", static_cast<long long>(status.Chunks()))
                    .Number("drops", static_cast<long long>(status.Drops()))
                    .Number("dropped_ms", static_cast<long long>(status.DroppedMs()))
                    .Number("capture_lost_ms", static_cast<long long>(status.CaptureLostMs()))
                    .Number("reconnects", status.Reconnects())
                    .Number("down_ms", static_cast<long long>(status.DownMs(nEndMs)))
                    .Flag("unreachable", bUnreachable)
                    .Flag("stopped", StopRequested())
                    .Str());
    if (bUnreachable) {
        SayError(status.Connected() ? "the projector was unreachable for most of the stream"
                                    : "the projector was unreachable at the end");
    }
    if (StopRequested()) EndByStopSignal();
    return bUnreachable ? 1 : 0;
}
