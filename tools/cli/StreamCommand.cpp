// velmorin stream: streams this machine's sound to a projector and tells what
// happens, live on a terminal and as lines otherwise (and as JSON lines with
// --json). Everything it tells of the stream comes from the library's status
// function, read at each tick of the status loop (once a second): the
// connection's events, the counters, the peak level for the silence warning.
// This program's own device list names the device the library captures. All
// of this program's own work runs on its main thread.
#include <chrono>
#include <cstdio>
#include <limits>
#include <sstream>

#include "CommandLine.h"
#include "Commands.h"
#include "ConnectWatch.h"
#include "DeviceSelection.h"
#include "JsonLine.h"
#include "NameLookup.h"
#include "ProcessEnvironment.h"
#include "QuietLibraries.h"
#include "StartResultText.h"
#include "StopSignal.h"
#include "StreamOptions.h"
#include "StreamReport.h"
#include "SourceFormatQuery.h"
#include "StreamStatus.h"
#include "VelmorinLibrary.h"
#include "VerboseLines.h"
#include "os_support/JournalStream.h"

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

int Fail(StreamReport& report, const std::string& strReason) {
    report.Finish();
    report.Json(JsonLine("error").Text("text", strReason).Str());
    SayError(strReason);
    return 1;
}

// Sleeps up to nMs, less when a stop is asked for; false then.
bool WaitUnlessStopped(uint64_t nMs) { return !WaitForStopSignal(static_cast<uint32_t>(nMs)); }

const char* StateName(int32_t nState) {
    switch (nState) {
        case VELMORIN_STATE_IDLE:
            return "idle";
        case VELMORIN_STATE_CONNECTING:
            return "connecting";
        case VELMORIN_STATE_STREAMING:
            return "streaming";
        case VELMORIN_STATE_RECONNECTING:
            return "reconnecting";
        case VELMORIN_STATE_STOPPED:
            return "stopped";
        default:
            return "?";
    }
}

// With --verbose: the library's status as read, on standard error (a last
// error as a warning, for the journal).
void SayLibraryStatus(const VelmorinStatus& status) {
    static const bool s_bJournal = IsJournalStream(stderr);
    std::fflush(stdout);
    std::fprintf(
        stderr,
        "%slibrary: %s for %u ms, %u connections, chunk %u acknowledged %u, projector version %u (%s), "
        "peak %.1f %%%s%s\n",
        JournalPrefix(s_bJournal, status.error_code != 0 ? JournalPriority::kWarning : JournalPriority::kInfo).c_str(),
        StateName(status.state), static_cast<unsigned>(status.state_ms), static_cast<unsigned>(status.connections),
        static_cast<unsigned>(status.send_sequence), static_cast<unsigned>(status.ack_sequence),
        static_cast<unsigned>(status.projector_version),
        status.wire_form == VELMORIN_WIRE_FRAMED ? "framed"
        : status.wire_form == VELMORIN_WIRE_BARE ? "bare"
                                                 : "no form yet",
        static_cast<double>(status.peak_level) / 10000.0, status.error_code != 0 ? ", last error: " : "",
        status.error_code != 0 ? status.error_text : "");
}

// Resolves and starts until the start succeeds (0), fails for good (its
// exit code), or a stop is asked for (130, for EndByStopSignal).
int StartStream(const StreamOptions& options, VelmorinLibrary& library, StreamReport& report, std::string& strAddress) {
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
        int nResult = 0;
        {
            const ConnectWatch watch(library, report, strAddress + ":" + std::to_string(options.wPort));
            nResult = library.Start(strAddress.c_str(), options.wPort, static_cast<int>(format.nRate),
                                    static_cast<int>(format.nChannels), static_cast<int>(format.nBits),
                                    static_cast<int>(format.nBufferBytes));
        }
        SetExitAtOnce(false);
        if (nResult == 0) return 0;
        library.Stop();
        if (options.nVerbose > 0) {
            VelmorinStatus status{};
            if (library.GetStatus(status) == 0) SayLibraryStatus(status);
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

    // With --log the library writes its log there; without, it writes to a
    // Velmorin.log in the current folder when there is one, as in any host.
    VelmorinLibrary library;
    const std::string strLibrary = options.strLibrary.empty() ? VelmorinLibrary::DefaultPath() : options.strLibrary;
    const bool bLoaded = options.strLogCopy.empty() ? library.Load(strLibrary)
                                                    : library.LoadWritingLogTo(strLibrary, options.strLogCopy);
    if (!bLoaded) return Fail(report, library.Error());
    InstallStopSignal();

    std::string strAddress;
    const int nStarted = StartStream(options, library, report, strAddress);
    if (nStarted == 130) EndByStopSignal();
    if (nStarted != 0) return nStarted;

    const StreamFormat& format = options.format;
    const uint64_t nStartMs = NowMs();
    std::string strTarget = strAddress + ":" + std::to_string(options.wPort);
    StreamStatus status(nStartMs, strTarget, BufferMs(format), format.nChannels * (format.nBits / 8),
                        BytesPerSecond(format));
    // A service that follows a name: the projector may come back at another address.
    const bool bFollowName = options.bReconnectForever && !IsIPv4Literal(options.strHost);
    uint64_t nLookUpAtMs = 0;
    report.Say("connected to " + strTarget);
    report.Json(
        JsonLine("connected").Number("at_ms", 0).Text("address", strAddress).Number("port", options.wPort).Str());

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
    }

    // One status read: its events, and with --verbose the status itself.
    const auto readStatus = [&](uint64_t nNow) {
        VelmorinStatus read{};
        if (library.GetStatus(read) != 0) return;
        if (ShowsLibraryStatus(read, options.nVerbose)) SayLibraryStatus(read);
        for (const StreamEvent& event : status.Update(read, nNow)) {
            report.Say(event.strText, event.bWarning);
            report.Json(event.strJson);
        }
    };
    bool bSilenceWarned = false;
    // Warns once the captured buffers have been silent for kSilenceWarningMs
    // (the status's peak level of the last buffer), and says when sound comes back.
    const auto checkSound = [&](uint64_t nNow) {
        const uint64_t nSilentMs = status.SilentMs(nNow);
        const auto nElapsed = static_cast<long long>(nNow - nStartMs);
        if (!bSilenceWarned && nSilentMs >= kSilenceWarningMs) {
            report.Say("warning: no sound from \"" + strDevice + "\" for " + std::to_string(nSilentMs / 1000) +
                           " s (all zeros): is anything playing, is it muted?",
                       true);
            report.Json(JsonLine("silence")
                            .Number("at_ms", nElapsed)
                            .Number("silent_ms", static_cast<long long>(nSilentMs))
                            .Str());
            bSilenceWarned = true;
        } else if (bSilenceWarned && nSilentMs < kSilenceWarningMs) {
            report.Say("sound from \"" + strDevice + "\" again");
            report.Json(JsonLine("sound").Number("at_ms", nElapsed).Str());
            bSilenceWarned = false;
        }
    };
    // Before the next tick: the moment the silence warning falls due, when
    // that comes first, so that it is not up to a tick late.
    const auto silenceDueMs = [&](uint64_t nNow) -> uint64_t {
        if (bSilenceWarned) return std::numeric_limits<uint64_t>::max();
        const uint64_t nSilentMs = status.SilentMs(nNow);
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
        readStatus(nNow);
        if (bFollowName && !status.Connected() && status.DownMs() >= kLookUpAgainMs && nNow >= nLookUpAtMs) {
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
                const uint64_t nStopMs = NowMs();
                library.Stop();
                readStatus(nStopMs);
                if (StartStream(options, library, report, strAddress) != 0) break;  // stopped meanwhile
                const uint64_t nBackMs = NowMs();
                const uint64_t nAwayMs = nBackMs - status.OutageSinceMs();
                strTarget = strAddress + ":" + std::to_string(options.wPort);
                status.BeginNewStart(strTarget, nBackMs - nStopMs);
                report.Say("reconnected after " + Seconds(nAwayMs));
                report.Json(JsonLine("reconnected")
                                .Number("at_ms", static_cast<long long>(nBackMs - nStartMs))
                                .Number("after_ms", static_cast<long long>(nAwayMs))
                                .Str());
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
                            .Flag("capture_gone", status.CaptureGone())
                            .Number("reconnects", status.Reconnects())
                            .Str());
        }
        checkSound(nNow);
        if (report.IsTerminal() || nTick % kTicksPerSecond == 0) {
            char szLine[320];
            const std::string strLost = Seconds(status.DroppedMs() + status.CaptureLostMs());
            const char* szDoing = !status.Connected()    ? "reconnecting to"
                                  : status.CaptureGone() ? "waiting for the capture device, connected to"
                                                         : "streaming to";
            std::snprintf(szLine, sizeof szLine, "%s %s  %s  chunks %llu  lost %s  reconnects %u%s", szDoing,
                          strTarget.c_str(), Clock(nElapsed).c_str(), static_cast<unsigned long long>(status.Chunks()),
                          strLost.c_str(), status.Reconnects(),
                          options.nSeconds > 0 || !report.IsTerminal() ? "" : "  (Ctrl-C stops)");
            // Without a terminal a line comes when one of these changes (or once a minute).
            std::string strState = !status.Connected() ? "down " : status.CaptureGone() ? "nocapture " : "up ";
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
            readStatus(NowMs());
            checkSound(NowMs());
        }
        const uint64_t nBeforeWaitMs = NowMs();
        if (nNextTickMs > nBeforeWaitMs) WaitForStopSignal(static_cast<uint32_t>(nNextTickMs - nBeforeWaitMs));
    }
    const uint64_t nEndMs = NowMs();
    report.Finish();
    library.Stop();
    // The counters as the stop left them (the last chunks).
    readStatus(nEndMs);
    const bool bUnreachable = status.MostlyUnreachable(nEndMs);
    std::fprintf(
        report.Text(),
        "stopped after %s: %s sent, %s dropped (%s of sound), capture lost %s%s, %s, %s without a connection\n",
        Seconds(nEndMs - nStartMs).c_str(), Count(status.Chunks(), "chunk", "chunks").c_str(),
        Count(status.Drops(), "buffer", "buffers").c_str(), Seconds(status.DroppedMs()).c_str(),
        Seconds(status.CaptureLostMs()).c_str(),
        CaptureAwayText(status.CaptureOutages(), status.CaptureGoneMs()).c_str(),
        Count(status.Reconnects(), "reconnect", "reconnects").c_str(), Seconds(status.DownMs()).c_str());
    std::fflush(report.Text());
    report.Json(JsonLine("summary")
                    .Number("elapsed_ms", static_cast<long long>(nEndMs - nStartMs))
                    .Number("chunks", static_cast<long long>(status.Chunks()))
                    .Number("drops", static_cast<long long>(status.Drops()))
                    .Number("dropped_ms", static_cast<long long>(status.DroppedMs()))
                    .Number("capture_lost_ms", static_cast<long long>(status.CaptureLostMs()))
                    .Number("capture_outages", status.CaptureOutages())
                    .Number("capture_gone_ms", static_cast<long long>(status.CaptureGoneMs()))
                    .Number("reconnects", status.Reconnects())
                    .Number("down_ms", static_cast<long long>(status.DownMs()))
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
