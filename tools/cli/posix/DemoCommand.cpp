// velmorin demo: the whole path on this machine. The bundled projector emulator
// listens on 127.0.0.1, a private PulseAudio "Virtual Speaker" plays generated
// music, and the library, loaded like any host loads it, captures the speaker's
// monitor and streams it to the emulator, which writes what it received.
#include <stdlib.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "CommandLine.h"
#include "Commands.h"
#include "DemoMusic.h"
#include "ProgressLine.h"
#include "ScriptsDir.h"
#include "StartResultText.h"
#include "StopSignal.h"
#include "StreamStatus.h"
#include "VelmorinLibrary.h"
#include "WorkDir.h"
#include "api/DeviceChoice.h"
#include "capture/CaptureDeviceList.h"
#include "os_support/SpeakerDaemon.h"
#include "projector/ProjectorEmulator.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kBits = 16;
constexpr int kFrameBytes = kChannels * kBits / 8;
constexpr int kBufferBytes = kRate * kFrameBytes / 8;  // an eighth of a second

struct DemoSettings {
    long long nSeconds = 4;
    std::string strOut = "received.wav";
    std::string strLibrary;
    bool bKeep = false;
};

// Lays the options over the defaults already in settings. False means wrong usage, with the reason
// in strError; the command then exits with 2, before anything was created. Parsing begins at
// argument 2, after the program and the command name.
bool ReadDemoSettings(int argc, char** argv, DemoSettings& settings, std::string& strError) {
    ParsedArgs args;
    const std::vector<OptionSpec> vecSpecs = {{"--seconds", 0, true},
                                              {"--out", 0, true},
                                              {"--library", 0, true},
                                              {"--keep", 0, false}};
    if (!ParseArgs(argc, argv, 2, vecSpecs, args, strError)) return false;
    if (!args.vecPositional.empty()) {
        strError = "unexpected argument " + args.vecPositional[0];
        return false;
    }
    for (const auto& [strName, strValue] : args.vecOptions) {
        if (strName == "--seconds") {
            if (!ParseInt(strValue, 1, 600, settings.nSeconds)) {
                strError = "--seconds needs a whole number from 1 to 600";
                return false;
            }
        } else if (strName == "--out") {
            settings.strOut = strValue;
        } else if (strName == "--library") {
            settings.strLibrary = strValue;
        } else if (strName == "--keep") {
            settings.bKeep = true;
        }
    }
    return true;
}

// One second is 44100 x 4 = 176400 bytes, so 88200 bytes give 0.5.
double SecondsOf(uint64_t nBytes) { return static_cast<double>(nBytes) / (kRate * kFrameBytes); }

// Gives the exit code 1 for a demo that could not run, apart from the 2 of wrong usage.
int Fail(const std::string& strReason) {
    std::fprintf(stderr, "velmorin demo: %s\n", strReason.c_str());
    return 1;
}

// The first of the programs the private speaker runs that is not on PATH.
std::string MissingSpeakerProgram() {
    const char* szPath = std::getenv("PATH");
    const std::string strPath = szPath != nullptr ? szPath : "/usr/bin:/bin";
    for (const char* szProgram : {"pulseaudio", "pactl", "paplay"}) {
        bool bFound = false;
        // Walks the PATH entries; "/a::/b" gives "/a", "." and "/b", as an empty entry means the
        // current folder. The test is <= so that an empty entry at the very end is tried too.
        for (size_t nAt = 0; nAt <= strPath.size() && !bFound;) {
            // Without a further colon find returns npos, which min turns into the end of the
            // string.
            const size_t nEnd = std::min(strPath.find(':', nAt), strPath.size());
            const std::string strDir = nEnd > nAt ? strPath.substr(nAt, nEnd - nAt) : ".";
            bFound = access((strDir + "/" + szProgram).c_str(), X_OK) == 0;
            nAt = nEnd + 1;
        }
        if (!bFound) return szProgram;
    }
    return "";
}

}  // namespace

// Brings the parts up from the receiving end to the sound: emulator, speaker daemon, library,
// music. Then it watches the stream, takes the parts down and looks for the music in what was
// received. Returns 0 when the music arrived unchanged, 1 when it did not or the demo failed, 2
// for wrong usage.
int RunDemoCommand(int argc, char** argv) {
    DemoSettings settings;
    std::string strError;
    if (!ReadDemoSettings(argc, argv, settings, strError)) {
        std::fprintf(stderr, "velmorin demo: %s\n", strError.c_str());
        return 2;
    }
    // Its daemon first: without it the demo makes nothing.
    if (const std::string strMissing = MissingSpeakerProgram(); !strMissing.empty()) {
        return Fail("the demo plays into a private PulseAudio daemon, and " + strMissing +
                    " is not installed: install the packages pulseaudio and pulseaudio-utils "
                    "(apt install pulseaudio pulseaudio-utils)");
    }
    InstallStopSignal();
    // Made absolute at once: loading the library changes the current folder for a moment, and the
    // summary then names the file in full.
    const std::string strOut = fs::absolute(settings.strOut).string();
    const std::string strLibrary = settings.strLibrary.empty() ? VelmorinLibrary::DefaultPath() : settings.strLibrary;
    WorkDir work("velmorin-demo");
    if (work.Path().empty()) return Fail("cannot create a working folder in /tmp");
    // Set before anything is written there, so a demo that fails later keeps its logs too.
    if (settings.bKeep) work.Keep();

    // The music that the speaker plays.
    const std::string strMusic = GenerateDemoMusic(static_cast<int>(settings.nSeconds), kRate, kChannels);
    // The daemon plays this file; the same bytes stay in strMusic to be searched for in the
    // received audio.
    const std::string strMusicFile = work.File("music.raw");
    {
        // The inner block closes the stream, so all the music has left its buffer before the
        // player opens the file.
        std::ofstream music(strMusicFile, std::ios::binary);
        music.write(strMusic.data(), static_cast<std::streamsize>(strMusic.size()));
        if (!music) return Fail("cannot write " + strMusicFile);
    }

    projector::Options options;
    options.strWavPath = strOut;
    projector::ProjectorEmulator emulator(options);
    // A demo that fails leaves no received audio behind (a WAV file of a header only).
    std::error_code outError;
    // Looked up before the emulator starts, since afterwards a file made by this run could not be
    // told from one that was there before.
    const bool bOutExisted = fs::exists(strOut, outError);
    // For failures from here on. The emulator is stopped before its file is removed, and a file
    // that existed before the demo is left in place.
    const auto fail = [&](const std::string& strReason) {
        emulator.Stop();
        if (!bOutExisted) fs::remove(strOut, outError);
        return Fail(strReason);
    };
    if (emulator.Start() <= 0) return fail("the projector emulator did not start: " + emulator.StartError());

    // The private speaker daemon, stopped whatever way the demo ends.
    if (ScriptsDir().empty()) {
        return fail("the helper scripts are not beside this program (set VELMORIN_SCRIPTS to their folder)");
    }
    // Declared after the working folder and the emulator, so it is destroyed before both: the
    // folder goes last, when nothing uses it any more. The library, declared later still, goes
    // first.
    SpeakerDaemon speaker(ScriptsDir() + "/virtual-speaker.sh");
    if (!speaker.Start(work.Path(), kRate, kChannels)) {
        return fail(settings.bKeep ? "the virtual speaker (PulseAudio) did not start; see " + speaker.DaemonLogPath()
                                   : "the virtual speaker (PulseAudio) did not start (--keep keeps its log)");
    }

    // The library lists the private server's sources (the speaker's monitor,
    // "Monitor of Virtual Speaker") and writes its log into the working folder
    // (kept with --keep); what the demo tells of the stream comes from its status.
    setenv("VELMORIN_CAPTURE_BACKEND", "pulse", 1);
    // The variables must be in place before the library loads and before the devices are listed
    // below, as both happen in this process. The 1 replaces a value the user's environment already
    // has.
    setenv("PULSE_SERVER", speaker.ServerAddress().c_str(), 1);
    setenv("PULSE_CLIENTCONFIG", speaker.ClientConfigPath().c_str(), 1);
    VelmorinLibrary library;
    if (!library.LoadWithLog(strLibrary, work.Path())) return fail(library.Error());

    std::vector<CaptureDeviceInfo> vecDevices;
    for (const ListedCaptureDevice& device : ListCaptureDevices().vecDevices) vecDevices.push_back(device.info);
    // For display: the name is not passed to Start. The empty list is handled apart because an
    // index into it would be out of range.
    const std::string strDevice =
        vecDevices.empty() ? "none" : vecDevices[ChooseCaptureDeviceIndex(vecDevices)].strName;
    std::printf("Velmorin demo\n");
    std::printf("  projector emulator  127.0.0.1:%u (version 4096, acknowledges every chunk)\n", emulator.Port());
    std::printf("  capture device      %s (the private PulseAudio server's virtual speaker)\n", strDevice.c_str());
    std::printf("  playing             %lld s of generated music, %d Hz, %d channels, %d bits\n", settings.nSeconds,
                kRate, kChannels, kBits);
    std::fflush(stdout);

    const int nResult = library.Start("127.0.0.1", emulator.Port(), kRate, kChannels, kBits, kBufferBytes);
    if (nResult != 0) {
        // Unload stops nothing itself, so each return after Start calls Stop first, even when
        // Start failed.
        library.Stop();
        return fail("start failed (" + std::to_string(nResult) + "): " + StartResultText(nResult));
    }
    // Played after the stream has started, so that the music's first samples are captured too.
    // This is why silence comes before the music in the received audio.
    if (!speaker.Play(strMusicFile)) {
        library.Stop();
        return fail("the virtual speaker could not play the music");
    }

    const auto start = std::chrono::steady_clock::now();
    // The music's length and 1.5 s more, as the player takes time to start and the last sound has
    // to travel to the emulator: 4 s of music give 5500 ms.
    const auto length = std::chrono::milliseconds(settings.nSeconds * 1000 + 1500);
    ProgressLine progress;
    for (int nTick = 0; std::chrono::steady_clock::now() - start < length && !StopRequested(); ++nTick) {
        VelmorinStatus status{};
        // A tick is about 100 ms: the status is read every fifth, about twice a second.
        if (nTick % 5 == 0 && library.GetStatus(status) == 0) {
            char szLine[200];
            std::snprintf(szLine, sizeof szLine, "  sent %5.2f s | chunks %llu | acknowledged %u | reconnects %u",
                          SecondsOf(status.bytes_sent), static_cast<unsigned long long>(status.chunks_sent),
                          static_cast<unsigned>(status.ack_sequence),
                          status.connections > 0 ? status.connections - 1 : 0);
            // Into a log or a pipe only every second reading is written, about one line a second.
            if (progress.IsTerminal() || nTick % 10 == 0) progress.Show(szLine);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    progress.Finish();
    // Taken before the teardown, so a stop signal that arrives during it does not turn a complete
    // run into an interrupted one.
    const bool bInterrupted = StopRequested();

    // The order matters: the final status is read after the stop, to have the last counts, and
    // before the unload, which takes the function away. The emulator stops last, so that it can
    // still receive what the library sends while it stops.
    library.Stop();
    VelmorinStatus status{};
    library.GetStatus(status);
    library.Unload();
    speaker.Stop();
    emulator.Stop();

    const projector::ProjectorStats stats = emulator.Snapshot();
    const std::vector<uint8_t> vecPcm = emulator.ReceivedPcm();
    const std::string strReceived(vecPcm.begin(), vecPcm.end());
    // Multiplied out before the division, in 64 bits, to keep the milliseconds: 3 drops are 3 x
    // 22050 x 1000 / 176400 = 375 ms.
    const uint64_t nDroppedMs = status.chunks_dropped * static_cast<uint64_t>(kBufferBytes) * 1000 /
                                (static_cast<uint64_t>(kRate) * kFrameBytes);
    const uint64_t nCaptureLostMs = status.capture_lost_ms;
    // The reader's part, apart from the time the capture device was away.
    const uint64_t nReaderLostMs = nCaptureLostMs - std::min(nCaptureLostMs, status.capture_gone_ms);
    const std::string strCaptureLoss =
        nReaderLostMs == 0 ? "" : "capture lost " + CaptureLossSeconds(nReaderLostMs) + ": the reader fell behind";
    // The byte offset at which the played music begins in the received audio, negative when it is
    // not there unchanged.
    const long long nAt = FindPlayedAudio(strReceived, strMusic, kFrameBytes);

    std::printf("Summary\n");
    std::printf("  seconds received    %.2f s (%llu bytes)\n", SecondsOf(stats.totals.nBytes),
                static_cast<unsigned long long>(stats.totals.nBytes));
    std::printf("  chunks              %llu (sequence gaps %llu)\n",
                static_cast<unsigned long long>(stats.totals.nChunks),
                static_cast<unsigned long long>(stats.totals.nGaps));
    std::printf("  acknowledgements    %llu\n", static_cast<unsigned long long>(stats.totals.nAcksSent));
    std::printf("  drops               %llu\n", static_cast<unsigned long long>(status.chunks_dropped));
    // The loss at capture includes the time the device was away; the text in brackets names that
    // part, and the "capture" line below tells the reader's part alone.
    std::printf("  sound lost          %.2f s (%.2f s dropped by flow control, %.2f s at capture%s)\n",
                static_cast<double>(nDroppedMs + nCaptureLostMs) / 1000.0, static_cast<double>(nDroppedMs) / 1000.0,
                static_cast<double>(nCaptureLostMs) / 1000.0,
                CaptureAwayText(status.capture_outages, status.capture_gone_ms).c_str());
    if (!strCaptureLoss.empty()) std::printf("  capture             %s\n", strCaptureLoss.c_str());
    // The first connection is no reconnect, and the test for 0 keeps the unsigned count from
    // wrapping when the status could not be read.
    std::printf("  reconnects          %u\n", status.connections > 0 ? status.connections - 1 : 0);
    std::printf("  received audio      %s\n", strOut.c_str());
    if (settings.bKeep) std::printf("  working folder      %s (library log: Velmorin.log)\n", work.Path().c_str());
    // An interrupted demo may have played just a part of the music, so not finding all of it would
    // prove nothing.
    if (bInterrupted) {
        std::printf("  bit-exact           not checked: interrupted\n");
        EndByStopSignal();
    }
    if (nAt < 0) {
        // Say why, where the status tells it.
        std::string strReason = strCaptureLoss;
        const uint64_t nDrops = status.chunks_dropped;
        if (nDrops > 0) {
            // Joined to a capture loss with "; " when both happened, so the line can name two
            // causes. The general sentence below stands in when the status shows neither.
            strReason += (strReason.empty() ? "" : "; ") + std::to_string(nDrops) +
                         (nDrops == 1 ? " buffer" : " buffers") +
                         " dropped by flow control: the projector acknowledged too slowly";
        }
        if (strReason.empty()) strReason = "the played music was not found unchanged in the received audio";
        std::printf("  bit-exact           NO: %s\n", strReason.c_str());
        // Returns without the fail helper, so the received audio stays on disk and can be
        // compared.
        return 1;
    }
    // Relies on the match lying wholly inside the received audio, or the unsigned difference would
    // wrap. With 970200 bytes received, the music at 88200 and 705600 bytes long, 176400 remain:
    // 0.50 s of silence before it and 1.00 s after.
    const uint64_t nAfter = strReceived.size() - static_cast<uint64_t>(nAt) - strMusic.size();
    std::printf("  bit-exact           yes: all %.2f s played arrived unchanged (starting at %.2f s)\n",
                SecondsOf(strMusic.size()), SecondsOf(static_cast<uint64_t>(nAt)));
    std::printf(
        "  silence             %.2f s before the music (captured while the player started) and %.2f s\n"
        "                      after it (captured until the stop): the speaker's monitor is\n"
        "                      silent while nothing plays\n",
        SecondsOf(static_cast<uint64_t>(nAt)), SecondsOf(nAfter));
    return 0;
}
