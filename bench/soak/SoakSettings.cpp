/*
 * Turns the command line into a SoakSettings and holds the help text. One pass over the arguments
 * deals with the switches first, then with the two text options, and sends the rest through a
 * table that pairs a flag with its range and its setter. Values go into the caller's settings as
 * they are met, so after a false return the options before the bad one have already taken effect.
 * The whole-frame check on the buffer waits until the pass is over.
 */
#include "SoakSettings.h"

#include <functional>
#include <map>

namespace {

// Accepts decimal digits alone: "-1", "+5" and "1e3" fail, while "007" gives 7. nValue is written
// only on success.
bool ParseNumber(const std::string& strText, uint64_t nMin, uint64_t nMax, uint64_t& nValue) {
    // Twelve digits reach at most 999999999999, so the sum below cannot overflow 64 bits before
    // the range is checked.
    if (strText.empty() || strText.size() > 12) return false;
    uint64_t nResult = 0;
    for (char c : strText) {
        if (c < '0' || c > '9') return false;
        // For "250" nResult goes 2, 25, 250.
        nResult = nResult * 10 + static_cast<uint64_t>(c - '0');
    }
    // Both ends belong to the range: --resume-timeout-ms takes 1 and 3600000, but not 0.
    if (nResult < nMin || nResult > nMax) return false;
    nValue = nResult;
    return true;
}

}  // namespace

// Returns at the first bad option, with strError set. A flag given twice keeps its last value.
// main tests the result before it looks at bHelp, so --help beside a bad option still ends in the
// error.
bool ParseSoakSettings(int argc, const char* const* argv, SoakSettings& settings, std::string& strError) {
    struct NumberFlag {
        uint64_t nMin;
        uint64_t nMax;
        std::function<void(uint64_t)> fnSet;
    };
    // The upper bounds keep the narrowing casts exact: the largest, 16u << 20 = 16777216 for
    // --buffer, fits int32_t as well as uint32_t. The setters hold a reference to settings, which
    // outlives this local table. A new number option needs a row here, a field in SoakSettings and
    // an entry in the help text.
    const std::map<std::string, NumberFlag> numbers = {
        {"--restarts", {0, 100000, [&](uint64_t n) { settings.nRestarts = static_cast<uint32_t>(n); }}},
        {"--down-ms", {0, 600000, [&](uint64_t n) { settings.nDownMs = static_cast<uint32_t>(n); }}},
        {"--up-ms", {0, 600000, [&](uint64_t n) { settings.nUpMs = static_cast<uint32_t>(n); }}},
        {"--resume-timeout-ms",
         {1, 3600000, [&](uint64_t n) { settings.nResumeTimeoutMs = static_cast<uint32_t>(n); }}},
        {"--cycles", {0, 10000000, [&](uint64_t n) { settings.nCycles = static_cast<uint32_t>(n); }}},
        {"--cycle-stream-ms", {0, 600000, [&](uint64_t n) { settings.nCycleStreamMs = static_cast<uint32_t>(n); }}},
        {"--stop-rounds", {0, 100000, [&](uint64_t n) { settings.nStopRounds = static_cast<uint32_t>(n); }}},
        {"--flood-seconds", {0, 3600, [&](uint64_t n) { settings.nFloodSeconds = static_cast<uint32_t>(n); }}},
        {"--buffer", {4, 16u << 20, [&](uint64_t n) { settings.nBufferBytes = static_cast<int32_t>(n); }}},
    };
    // Starts at 1 because argv[0] is the program's name.
    for (int i = 1; i < argc; ++i) {
        const std::string strFlag = argv[i] ? argv[i] : "";
        // Goes on instead of returning, so the options after --help are still checked.
        if (strFlag == "--help" || strFlag == "-h") {
            settings.bHelp = true;
            continue;
        }
        if (strFlag == "--verbose") {
            settings.bVerbose = true;
            continue;
        }
        const bool bLibrary = strFlag == "--library";
        const bool bCapture = strFlag == "--capture";
        const auto it = numbers.find(strFlag);
        // Past this test, an option that is neither --library nor --capture has a valid table
        // entry, which the code at the end of the loop relies on.
        if (!bLibrary && !bCapture && it == numbers.end()) {
            strError = "unknown option '" + strFlag + "'";
            return false;
        }
        // Has to come before the ++i below, which would otherwise step past the last argument.
        if (i + 1 >= argc) {
            strError = "option " + strFlag + " needs a value";
            return false;
        }
        // The next argument is the value whatever it looks like: "--library --verbose" makes
        // "--verbose" the path and leaves bVerbose alone.
        const std::string strValue = argv[++i];
        if (bLibrary) {
            settings.strLibrary = strValue;
            continue;
        }
        if (bCapture) {
            if (strValue != "alsa" && strValue != "pulse") {
                strError = "--capture: '" + strValue + "' is not alsa or pulse";
                return false;
            }
            settings.strCapture = strValue;
            continue;
        }
        uint64_t nValue = 0;
        if (!ParseNumber(strValue, it->second.nMin, it->second.nMax, nValue)) {
            strError = strFlag + ": '" + strValue + "' is not a whole number from " + std::to_string(it->second.nMin) +
                       " to " + std::to_string(it->second.nMax);
            return false;
        }
        it->second.fnSet(nValue);
    }
    // The table checks the range but not the multiple: 4410 lies between 4 and 16777216, yet 4410
    // % 4 = 2, so it is refused here. The default of 17640 is 4410 frames, 0.1 s at 44100 Hz.
    if (settings.nBufferBytes % 4 != 0) {
        strError = "--buffer must hold whole frames of 4 bytes (16-bit stereo)";
        return false;
    }
    return true;
}

// The defaults and goals in this text are typed by hand, so a change to SoakSettings or to a
// measurement's goal must be repeated here. The raw string ends at the first closing parenthesis
// followed by a double quote, so that pair cannot appear inside the text.
std::string SoakHelpText() {
    return R"(velmorin-soak: long measurements of libvelmorin.so, loaded as a host loads it.

1. Projector restarts while streaming: a private PulseAudio "Virtual Speaker"
   plays audio whose every frame holds its own number; the library captures it
   at 44100 Hz, 2 channels, 16 bits and streams it to the projector emulator in
   this process, which is restarted again and again (stops listening, drops the
   connection, listens on the same port again after the down time). Reported:
   restarts the stream resumed from, how long after the projector was up, and
   the seconds of played audio that never arrived, per restart against its
   down time. Target: every restart resumed, and per restart at most the down
   time plus one buffer plus 250 ms lost.
2. StartVelmorin/StopVelmorin cycles against velmorin-projector in a child
   process: descriptors, threads and resident memory of this process before
   (after one warm-up cycle) and after, and the start and stop times.
3. StopVelmorin while streaming to a good projector, to each hostile
   projector the emulator plays, while reconnecting to a port that refuses and
   to a projector that accepts and closes at once, and across a link cut
   mid-stream (a network namespace "vlm-i18" joined by a veth pair whose far
   end goes down; needs root, else that case is not measured). Target: median
   at most 5 ms and max at most 10 ms in every case.
4. Floods (only with --flood-seconds): a projector in a child process floods
   the streaming library with random bytes, acknowledgements and junk frames,
   at 12.5 MB/s (a saturated 100 Mbit/s link) and unpaced. The library runs
   with its log (Velmorin.log in a temporary folder, at DEBUG). Targets: CPU
   at most 10 % of a core at 12.5 MB/s, the log growing at most 10 KB/s, and
   the audio still arriving. Turning the log on holds for the whole run, so
   measure floods in a run of their own: --restarts 0 --cycles 0
   --stop-rounds 0 --flood-seconds 10.

Usage: velmorin-soak [options]
  --restarts N           projector restarts (default 100; 0 skips them)
  --down-ms MS           down time of each restart (default 1000)
  --up-ms MS             streaming after each resume before the next restart
                         (default 1000)
  --resume-timeout-ms MS a stream not resumed this long after the projector is
                         up again counts as missed (default 30000)
  --cycles N             start/stop cycles (default 1000; 0 skips them)
  --cycle-stream-ms MS   streaming between the start and the stop of a cycle
                         (default 0)
  --stop-rounds N        stops measured per case (default 10; 0 skips them)
  --flood-seconds S      measure each flood for S seconds (default 0: no floods)
  --buffer BYTES         capture buffer size (default 17640, a tenth of a second)
  --library PATH         the library (default: $VELMORIN_LIBRARY, else the
                         build tree's)
  --capture alsa|pulse   how the library records the speaker: through its ALSA
                         backend from the speaker's ALSA device (default), or
                         through its PulseAudio backend from the speaker's
                         monitor source, as on a desktop with a sound server
  --verbose              a line per restart
  --help                 this text

The report goes to standard output, progress to standard error. Ctrl-C ends
the measurement under way early and reports what was measured. Exit status: 0 after
the measurements (met or not, as the report says), 1 when they cannot run,
2 for bad options.
)";
}
