/*
 * Turns the command line into a checked CommandLine and holds the help text. ParseCommandLine
 * keeps one table from long option name to handler: its names are registered with cxxopts, then it
 * is searched for every option found, and the handler converts the text and writes the field. A
 * step that fails leaves its message in strError and returns false, which ends the parsing. Rules
 * that involve several options are checked last, once all of them are stored. The help text is
 * written by hand and has to be kept in step with the table.
 */
#include "projector/CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cxxopts.hpp>
#include <utility>
#include <vector>
#include <functional>
#include <map>

namespace projector {

namespace {

// Takes digits only: no sign, space or empty text, and at most 20 characters, the length of the
// largest uint64_t. nValue is written only on success, so a caller's value survives bad text. nMax
// must be at least 9, or the subtraction below could wrap.
bool ParseUnsigned(const std::string& strText, uint64_t nMax, uint64_t& nValue) {
    if (strText.empty() || strText.size() > 20) return false;
    uint64_t nResult = 0;
    for (char c : strText) {
        if (c < '0' || c > '9') return false;
        const uint64_t nDigit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so nResult cannot overflow even with nMax at UINT64_MAX. With
        // nMax 65535, "65536" reaches 6553 and digit 6: (65535 - 6) / 10 is 6552, so it is
        // refused; with digit 5 the limit is 6553 and it passes.
        if (nResult > (nMax - nDigit) / 10) return false;
        nResult = nResult * 10 + nDigit;
    }
    nValue = nResult;
    return true;
}

// Wraps ParseUnsigned with an error text that names the flag. It holds a reference to the caller's
// strError, so it must not outlive that string.
struct Parser {
    std::string& strError;

    bool Number(const std::string& strFlag, const std::string& strValue, uint64_t nMax, uint64_t& nValue) {
        if (ParseUnsigned(strValue, nMax, nValue)) return true;
        strError = strFlag + ": '" + strValue + "' is not a whole number from 0 to " + std::to_string(nMax);
        return false;
    }
    bool U32(const std::string& strFlag, const std::string& strValue, uint32_t& nField) {
        uint64_t nValue = 0;
        if (!Number(strFlag, strValue, 0xFFFFFFFFu, nValue)) return false;
        nField = static_cast<uint32_t>(nValue);
        return true;
    }
};

// The option a parse error names, as typed: "-x" or "--name" (the library's
// texts put it between quotes: 'name' or ‘name’).
std::string NamedOption(const std::string& strMessage) {
    // Curly quotes are tried first, then plain ones; a pair counts only when both marks are found.
    // 'port' gives --port and 'x' gives -x, while a message without quotes comes back whole.
    for (const auto& [szOpen, szClose] : {std::pair<const char*, const char*>{"\u2018", "\u2019"}, {"'", "'"}}) {
        const size_t nOpen = strMessage.find(szOpen);
        if (nOpen == std::string::npos) continue;
        // A curly quote takes several bytes in UTF-8, so the name starts after the mark's full
        // length, not one byte on.
        const size_t nStart = nOpen + std::strlen(szOpen);
        const size_t nClose = strMessage.find(szClose, nStart);
        if (nClose == std::string::npos) continue;
        const std::string strName = strMessage.substr(nStart, nClose - nStart);
        return (strName.size() == 1 ? "-" : "--") + strName;
    }
    return strMessage;
}

}  // namespace

// Applies the options in the order they were typed, so a repeated option overwrites its earlier
// value. On false, strError says why and commandLine may be partly filled.
bool ParseCommandLine(int argc, const char* const* argv, CommandLine& commandLine, std::string& strError) {
    Options& options = commandLine.options;
    // The command-line tool writes the audio to a file; it need not keep it in memory.
    options.nKeepPcmBytes = 0;
    // The port a host streams to when it names none.
    options.nPort = kDefaultPort;
    Parser parser{strError};
    // options.nVersion alone cannot show whether a number was typed or is the default, and the
    // check against --stray-stream needs to know.
    bool bVersionNumberGiven = false;
    using Handler = std::function<bool(const std::string& strFlag, const std::string& strValue)>;
    // The options that require a value. The lambdas capture locals of this call by reference, so
    // they must not be kept beyond it. Each returns false after setting strError; a new entry is
    // registered with cxxopts by the loop below without further code.
    const std::map<std::string, Handler> handlers = {
        {"--address",
         [&](const std::string&, const std::string& v) {
             options.strAddress = v;
             return true;
         }},
        {"--port",
         [&](const std::string& f, const std::string& v) {
             uint64_t n = 0;
             if (!parser.Number(f, v, 65535, n)) return false;
             options.nPort = static_cast<uint16_t>(n);
             return true;
         }},
        {"--server-version",
         [&](const std::string& f, const std::string& v) {
             if (v == "none") {
                 options.nVersion = kNoVersion;
                 return true;
             }
             uint64_t n = 0;
             if (!ParseUnsigned(v, 65535, n)) {
                 strError = f + ": '" + v + "' is neither none nor a version from 0 to 65535";
                 return false;
             }
             options.nVersion = static_cast<int32_t>(n);
             bVersionNumberGiven = true;
             return true;
         }},
        {"--version-delay",
         [&](const std::string& f, const std::string& v) { return parser.U32(f, v, options.nVersionDelayMs); }},
        {"--ack",
         [&](const std::string& f, const std::string& v) {
             if (v == "every") {
                 options.ackMode = AckMode::kEveryChunk;
             } else if (v == "first") {
                 options.ackMode = AckMode::kFirstOnly;
             } else if (v == "none") {
                 options.ackMode = AckMode::kNone;
             } else {
                 uint64_t n = 0;
                 if (!ParseUnsigned(v, 0xFFFFFFFFu, n) || n == 0) {
                     strError = f + ": '" + v + "' is not every, first, none or a count N >= 1";
                     return false;
                 }
                 // A count of 1 means the same as every and gets that mode; 3 gives kEveryNth with
                 // nAckEvery 3. A count of 0 was refused above.
                 options.ackMode = n == 1 ? AckMode::kEveryChunk : AckMode::kEveryNth;
                 options.nAckEvery = static_cast<uint32_t>(n);
             }
             return true;
         }},
        {"--ack-delay",
         [&](const std::string& f, const std::string& v) { return parser.U32(f, v, options.nAckDelayMs); }},
        {"--close-after",
         [&](const std::string& f, const std::string& v) { return parser.U32(f, v, options.nCloseAfterChunks); }},
        {"--pause-after",
         [&](const std::string& f, const std::string& v) { return parser.U32(f, v, options.nPauseAfterChunks); }},
        {"--pause-ms", [&](const std::string& f, const std::string& v) { return parser.U32(f, v, options.nPauseMs); }},
        {"--fault-connections",
         [&](const std::string& f, const std::string& v) { return parser.U32(f, v, options.nFaultConnections); }},
        {"--stray-bytes",
         [&](const std::string& f, const std::string& v) { return parser.U32(f, v, options.nStrayBytes); }},
        {"--refuse-after",
         [&](const std::string& f, const std::string& v) {
             uint64_t n = 0;
             // The field is a signed 32-bit number, so the limit is its largest value and the cast
             // below is exact; 0 is accepted.
             if (!parser.Number(f, v, 0x7FFFFFFF, n)) return false;
             options.nRefuseAfterConnections = static_cast<int32_t>(n);
             return true;
         }},
        {"--refuse-mode",
         [&](const std::string& f, const std::string& v) {
             if (v == "accept-close") {
                 options.refuseMode = RefuseMode::kAcceptAndClose;
             } else if (v == "stop-listening") {
                 options.refuseMode = RefuseMode::kStopListening;
             } else {
                 strError = f + ": '" + v + "' is not accept-close or stop-listening";
                 return false;
             }
             return true;
         }},
        {"--trickle", [&](const std::string& f, const std::string& v) { return parser.U32(f, v, options.nTrickleMs); }},
        {"--read-rate",
         [&](const std::string& f, const std::string& v) {
             if (!parser.U32(f, v, options.nReadBytesPerSecond)) return false;
             if (options.nReadBytesPerSecond == 0) strError = f + " needs at least 1 byte per second";
             return options.nReadBytesPerSecond != 0;
         }},
        {"--stray-stream",
         [&](const std::string& f, const std::string& v) {
             if (v == "flood") {
                 options.strayStream = StrayStream::kFlood;
                 return true;
             }
             uint64_t n = 0;
             // The word flood was handled above, so what is left must be a number; 0 parses as one
             // and needs its own test.
             if (!ParseUnsigned(v, kMaxIntervalMs, n) || n == 0) {
                 strError =
                     f + ": '" + v + "' is neither flood nor milliseconds from 1 to " + std::to_string(kMaxIntervalMs);
                 return false;
             }
             options.strayStream = StrayStream::kSlow;
             options.nStrayStreamMs = static_cast<uint32_t>(n);
             return true;
         }},
        {"--restart-every",
         [&](const std::string& f, const std::string& v) {
             if (!parser.U32(f, v, options.nRestartEveryMs)) return false;
             if (options.nRestartEveryMs == 0) strError = f + " needs at least 1 ms";
             return options.nRestartEveryMs != 0;
         }},
        {"--restart-down",
         [&](const std::string& f, const std::string& v) { return parser.U32(f, v, options.nRestartDownMs); }},
        {"--restart-count",
         [&](const std::string& f, const std::string& v) { return parser.U32(f, v, options.nRestartCount); }},
        {"--seconds",
         [&](const std::string& f, const std::string& v) {
             char* pEnd = nullptr;
             errno = 0;
             const double dSeconds = v.empty() ? -1 : std::strtod(v.c_str(), &pEnd);
             // pEnd must reach the end of the text, so 10s fails. errno catches numbers outside
             // the range of a double, isfinite the words inf and nan that strtod accepts, and the
             // upper limit keeps the milliseconds in 32 bits: 4000000 s is 4000000000 ms, below
             // 4294967295.
             if (v.empty() || pEnd == nullptr || *pEnd != '\0' || errno != 0 || !std::isfinite(dSeconds) ||
                 dSeconds <= 0 || dSeconds > 4000000.0) {
                 strError = f + ": '" + v + "' is not a number of seconds above 0";
                 return false;
             }
             // Rounding up keeps a tiny run time from becoming 0 ms: 0.0001 s is 0.1 ms and gives
             // 1, while 1.5 s gives 1500.
             options.nRunMs = static_cast<uint32_t>(std::ceil(dSeconds * 1000.0));
             return true;
         }},
        {"--chunks",
         [&](const std::string& f, const std::string& v) {
             uint64_t n = 0;
             if (!parser.Number(f, v, UINT64_MAX, n)) return false;
             options.nRunChunks = n;
             return true;
         }},
        {"--wav",
         [&](const std::string& f, const std::string& v) {
             if (v.empty()) strError = f + " needs a file name";
             options.strWavPath = v;
             return !v.empty();
         }},
        {"--json",
         [&](const std::string& f, const std::string& v) {
             if (v.empty()) strError = f + " needs a file name or -";
             options.strJsonPath = v;
             return !v.empty();
         }},
    };

    cxxopts::Options switches("velmorin-projector");
    // The descriptions stay empty because HelpText has its own text. --play is the one option with
    // an optional value: the implicit value makes a bare --play valid and gives it an empty
    // device.
    switches.add_options()("h,help", "")("V,version", "")("q,quiet", "")("v,verbose", "")("never-read", "")(
        "play", "", cxxopts::value<std::string>()->implicit_value(""));
    // Registers the table's names as long options with a required text value; cxxopts wants the
    // name without its dashes, so --port becomes port.
    for (const auto& [strFlag, handler] : handlers)
        switches.add_options()(strFlag.substr(2), "", cxxopts::value<std::string>());
    // --play takes the next argument as its device unless that is another switch.
    std::vector<std::string> vecArgs;
    // cxxopts reads an optional value only after '=', so --play alsa:hw:0 is joined to
    // --play=alsa:hw:0 and the index skips the device. --play -q stays as two arguments. Index 0
    // is the program name and is not joined; a null argument becomes an empty string.
    for (int i = 0; i < argc; ++i) {
        const std::string strArgument = argv[i] != nullptr ? argv[i] : "";
        if (i > 0 && strArgument == "--play" && i + 1 < argc && argv[i + 1] != nullptr && argv[i + 1][0] != '-') {
            vecArgs.push_back("--play=" + std::string(argv[++i]));
        } else {
            vecArgs.push_back(strArgument);
        }
    }
    // These pointers refer to the strings in vecArgs, so they are gathered only after it has
    // stopped growing, and vecArgs must stay unchanged while cxxopts parses.
    std::vector<const char*> vecArgv;
    vecArgv.reserve(vecArgs.size());
    for (const std::string& strArgument : vecArgs) vecArgv.push_back(strArgument.c_str());
    try {
        const cxxopts::ParseResult result = switches.parse(static_cast<int>(vecArgv.size()), vecArgv.data());
        // No positional arguments are declared, so what is neither an option nor its value ends up
        // here; only the first is named.
        if (!result.unmatched().empty()) {
            strError = "unexpected argument '" + result.unmatched().front() + "'";
            return false;
        }
        // arguments() lists the options as typed, repeats included. key() is the long name even
        // for a short switch, so -q is found as --quiet.
        for (const cxxopts::KeyValue& option : result.arguments()) {
            const std::string strFlag = "--" + option.key();
            const auto it = handlers.find(strFlag);
            if (it != handlers.end()) {
                if (!it->second(strFlag, option.value())) return false;
            } else if (strFlag == "--play") {
                options.bPlay = true;
                options.strPlayDevice = option.value();
            } else if (option.value() != "true") {
                // A plain switch gets the value true from cxxopts, so --quiet=false ends here.
                strError = "option " + strFlag + " takes no value";
                return false;
            } else {
                // The option is compared with all five names, and |= keeps what an earlier option
                // has set.
                commandLine.bHelp |= strFlag == "--help";
                commandLine.bVersion |= strFlag == "--version";
                commandLine.bQuiet |= strFlag == "--quiet";
                commandLine.bVerbose |= strFlag == "--verbose";
                options.bNeverRead |= strFlag == "--never-read";
            }
        }
    } catch (const cxxopts::exceptions::no_such_option& error) {
        // The two specific exceptions are caught before their common base, which would otherwise
        // take them with cxxopts' own wording.
        strError = "unknown option '" + NamedOption(error.what()) + "'";
        return false;
    } catch (const cxxopts::exceptions::missing_argument& error) {
        strError = "option " + NamedOption(error.what()) + " needs a value";
        return false;
    } catch (const cxxopts::exceptions::exception& error) {
        strError = error.what();
        return false;
    }
    // Help and version win over the rules below, so they work beside options that contradict each
    // other. The options have then not been through CheckOptions.
    if (commandLine.bHelp || commandLine.bVersion) return true;
    // Tested after the loop because the two options may come in either order. --server-version
    // none alone does not conflict, nor does the default version.
    if (options.strayStream != StrayStream::kOff && bVersionNumberGiven) {
        strError =
            "--stray-stream sends no version; it cannot go with --server-version " + std::to_string(options.nVersion);
        return false;
    }
    // An empty text from CheckOptions means the options are accepted, and it leaves strError empty
    // on success.
    strError = CheckOptions(options);
    return strError.empty();
}

// The raw string keeps its line breaks and spaces exactly, so its lines start at the left margin.
// The defaults in it are typed, not taken from the constants: a new kDefaultPort or a new switch
// shows up here only when the text is edited too.
std::string HelpText() {
    return R"(velmorin-projector: a projector emulator for developing and testing against the Velmorin library.

It listens for the library's TCP connection, reads the 44-byte stream-format
announcement and the chunk messages that follow (with or without the
"Velmorin" prefix and the 0x12 code), checks payload lengths and sequence
numbers, answers with its version and chunk acknowledgements, and writes the
received PCM of the whole run to a WAV file. Connections are served one after
another; one that arrives while another is served waits until that one ends.
Bad input from the network is reported and skipped. At the end it prints a
summary (to standard error when --json - puts JSON on standard output).

Usage: velmorin-projector [options]

Where it listens:
  --address A          IPv4 address to listen on (default 127.0.0.1)
  --port P             TCP port, 0 = a free one (default 5000, the port a host
                       streams to by default); the port is printed

What it answers:
  --server-version V   version sent after each announcement: 0..65535 or none
                       (default 4096; 4096 and above make the library send
                       prefix + code, 4095 is an older projector)
  --version-delay MS   send the version MS milliseconds after the announcement
                       (default 0; above 1500 the library has given up waiting)
  --ack MODE           acknowledgements: every (default), first (only the first
                       chunk of each connection), none, or N (every Nth chunk)
  --ack-delay MS       send every acknowledgement MS milliseconds late (default 0)

Faults (chunk counts are per connection):
  --close-after N      close the connection after its Nth chunk
  --pause-after N      stop reading after the Nth chunk ...
  --pause-ms MS        ... for MS milliseconds (default 2000)
  --fault-connections K  apply --close-after and --pause-after to the first K
                       connections only (default: every connection)
  --stray-bytes N      send N stray bytes (0xA5) in front of every frame
  --refuse-after K     refuse new connections once K have been served (0: all)
  --refuse-mode M      accept-close (accept, then close at once; default) or
                       stop-listening (close the listening socket)

Hostile projectors (on every connection):
  --trickle MS         send every frame (version, acknowledgements) one byte
                       every MS milliseconds
  --read-rate B        read at most B bytes per second
  --never-read         accept and never read: the library's sends fill the
                       socket buffers and block. The connection is held until
                       the peer's close is seen, a restart or the end of the
                       run; later connections wait in the listen queue, where
                       nothing reads them either
  --stray-stream MS|flood
                       send no version; instead, from the accept on, stray
                       bytes (0xA5) between the frames: one every MS
                       milliseconds, or flood: as fast as the connection takes
                       them
  --restart-every MS   restart MS milliseconds after listening (again): stop
                       listening, drop the connection served and those
                       waiting, listen on the same port again after the down
                       time
  --restart-down MS    the down time of a restart (default 1000)
  --restart-count K    restart K times only (default: no limit)
  Signal USR1 (kill -USR1 PID) restarts it once, with the down time above.

End of the run (otherwise it runs until interrupted with Ctrl-C):
  --seconds S          end after S seconds (fractions allowed)
  --chunks N           end after N chunks in total

Output:
  --wav PATH           write the received PCM as a WAV file; a later connection
                       with another format continues in PATH-2.wav, PATH-3.wav...
  --play [DEVICE]      play the received audio in real time on a local sound
                       output, alongside or instead of the WAV file, following
                       format changes: the default output, or DEVICE, a
                       PulseAudio sink when a server runs, else an ALSA device
                       (pulse:SINK or alsa:PCM choose); e.g. --play, --play
                       alsa_output.pci-0000_00_1f.3.analog-stereo, --play alsa:hw:0
  --json PATH|-        statistics as JSON lines (listen, connection, problem,
                       refused and totals lines) to a file or standard output
  -q, --quiet          no event lines on standard error
  -v, --verbose        let the sound libraries' own messages (ALSA's) through;
                       without it --play reports a failure in one line of its own
  -h, --help           this text
  -V, --version        the version

Flags take their value as the next argument or after '=' (--port=5000); short
switches may be bundled (-qv).
Exit status: 0 after a run, 1 when it cannot start, 2 for bad options.
)";
}

}  // namespace projector
