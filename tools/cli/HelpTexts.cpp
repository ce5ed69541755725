/*
 * Keeps the help texts as constants in the program and hands out pointers to them: one general
 * text, and one for each command that has options. The pointers refer to static storage, so they
 * stay valid for the whole run and must not be freed. Options, defaults, ranges and exit statuses
 * are repeated here as plain prose that nothing checks against the code, so a change to a
 * command's behaviour needs the matching change here.
 */
#include "HelpTexts.h"

namespace {

// The adjacent literals join into one string, so each line needs its own \n and the columns are
// aligned by hand with spaces. The statuses 130 and 143 are no return values of the program: a
// shell reports a process ended by a signal as 128 plus the signal's number, 2 for SIGINT and 15
// for SIGTERM. That holds only while a command really ends by the signal instead of returning
// normally.
const char kGlobalHelp[] =
    "usage: velmorin [-h|--help] [-V|--version] COMMAND [OPTIONS]\n"
    "\n"
    "Streams this machine's sound to a network projector through libvelmorin.\n"
    "\n"
    "commands:\n"
    "  stream HOST[:PORT]   stream the sound to the projector until stopped\n"
    "  devices              list the capture devices and the one a stream takes\n"
    "  demo                 run the whole path on this machine and check it bit for bit\n"
    "  help [COMMAND]       this text, or the help of a command\n"
    "\n"
    "`velmorin COMMAND --help` tells the options of a command.\n"
    "\n"
    "Stopping: Ctrl-C or SIGTERM stops a command cleanly within a second (at once\n"
    "while a start still connects) and prints its summary; the command then ends by\n"
    "that signal, so a shell sees exit status 130 after Ctrl-C and 143 after SIGTERM,\n"
    "and a service manager sees a clean stop. A second Ctrl-C ends it at once.\n"
    "Exit status otherwise: 0 done, 1 failed (the reason is on standard error),\n"
    "2 a bad command line.\n"
    "\n"
    "Environment:\n"
    "  VELMORIN_CAPTURE_BACKEND=alsa|pulse|auto   the capture devices' backend (auto,\n"
    "        the default: PulseAudio when a server answers, else ALSA)\n"
    "  VELMORIN_CAPTURE_DEVICE=NAME|INDEX         the device to capture (as --device)\n"
    "  VELMORIN_LIBRARY=PATH                      the library to load\n"
    "The library is loaded from $VELMORIN_LIBRARY, next to this program, the installed\n"
    "lib folder beside this program's, the build tree, or the system's library path.\n";

// Some numbers here depend on each other. The defaults give 44100 * 2 * 2 = 176400 bytes a second,
// so a buffer of 22050 bytes holds 125 ms and three of them 375 ms: a longer round trip drops
// sound. Changing a default rate, channel count, sample size or buffer moves that limit. The text
// also contains a percent sign, so it must be printed as data, through "%s" or fputs; used as a
// printf format, "% o" would be read as a conversion.
const char kStreamHelp[] =
    "usage: velmorin stream HOST[:PORT] [OPTIONS]\n"
    "\n"
    "Streams this machine's sound to the projector at HOST (an IPv4 address or a host\n"
    "name with an IPv4 address, .local names included where the system resolves them;\n"
    "IPv6 is not supported) on PORT (default 5000), until Ctrl-C or SIGTERM, and tells\n"
    "what happens: connected, the device captured, connection lost, reconnecting,\n"
    "sound lost (and why), and a warning when the device delivers only silence for 5 s.\n"
    "\n"
    "options:\n"
    "  -d, --device NAME|INDEX   capture this device: its index or name as `velmorin\n"
    "                        devices` lists them, or its sound server's source name\n"
    "                        (default: the last device with \"Virtual\" in its name,\n"
    "                        else the first)\n"
    "  --rate N              samples per second, 8000 to 384000 (default 44100)\n"
    "  --channels N          1 to 32 (default 2)\n"
    "  --bits N              bits per sample: 8, 16, 24 or 32 (default 16)\n"
    "  --buffer BYTES        capture buffer size, one frame to 16777216 bytes (default\n"
    "                        22050); each buffer is one chunk on the wire\n"
    "  --seconds N           stop after N seconds (exit status as for a normal end);\n"
    "                        0, the default, streams until stopped\n"
    "  --reconnect-forever   for a service: a start that fails (projector unreachable,\n"
    "                        name not found) is tried again every 5 s instead of ending\n"
    "                        with exit status 1, and a HOST name is looked up again\n"
    "                        every 5 s while the projector is away: the stream follows\n"
    "                        it to a new address. Without it a stream that has started\n"
    "                        still reconnects whenever the projector goes away, for as\n"
    "                        long as it runs\n"
    "  --json PATH|-         status as JSON lines (start, connected, device, lost,\n"
    "                        reconnecting, reconnected, unreachable, sound_lost,\n"
    "                        status every second, summary); - writes them to standard\n"
    "                        output and the text for a person to standard error\n"
    "  --log PATH            keep a copy of the library's log (without it, a Velmorin.log\n"
    "                        in the current folder gets it)\n"
    "  --library PATH        load the library from PATH\n"
    "  -q, --quiet           only warnings, errors and the summary\n"
    "  -v, --verbose         the library's connection events, warnings and errors on\n"
    "                        standard error as they come; -vv every line of its log and\n"
    "                        the messages of the sound libraries\n"
    "  -h, --help            this text\n"
    "\n"
    "Sound is lost when the device delivers faster than the stream takes it (\"capture\n"
    "lost\") or when flow control drops buffers: at most three buffers may be on their\n"
    "way unacknowledged, so a round trip longer than three buffers drops sound. When\n"
    "drops pass 5 % over 10 s, stream says so and suggests a --buffer that fits.\n"
    "\n"
    "Short options bundle and take their values attached: -qv, -d1, -d 1, --device=1.\n"
    "\n"
    "Exit status: 0 after --seconds or a stop; 1 when the start failed, or the\n"
    "projector was unreachable at the end or for most of the stream; 2 for a bad\n"
    "command line or a device that is not listed (the list follows). After Ctrl-C or\n"
    "SIGTERM the command ends by that signal (130, 143 in a shell).\n";

// Has to agree with RunDevicesCommand and SelectCaptureDevice: the star is nChosen, --verbose
// skips QuietSoundLibraries, and status 2 also comes from a device setting in the environment that
// matches nothing, not just from --device. A new entry in that command's option list needs its
// line here.
const char kDevicesHelp[] =
    "usage: velmorin devices [OPTIONS]\n"
    "\n"
    "Lists the capture devices: index, name and (with a sound server) the server's\n"
    "source name, and which backend listed them (PulseAudio when a server answers,\n"
    "else ALSA); * marks the one a stream captures (see --device and\n"
    "VELMORIN_CAPTURE_DEVICE).\n"
    "\n"
    "options:\n"
    "  -d, --device NAME|INDEX   mark this device instead (exit status 2 when it is not\n"
    "                        listed)\n"
    "  -v, --verbose         let the sound libraries' messages through\n"
    "  -h, --help            this text\n"
    "\n"
    "Exit status: 0 listed, 1 no device captures real sound, 2 a bad command line.\n";

const char kDemoHelp[] =
    "usage: velmorin demo [OPTIONS]\n"
    "\n"
    "Runs the whole path on this machine: the bundled projector emulator on 127.0.0.1,\n"
    "a private virtual speaker playing generated music, the library capturing and\n"
    "streaming it; writes the received audio and tells whether it is bit-exact with\n"
    "what was played.\n"
    "\n"
    "options:\n"
    "  --seconds N           seconds of music, 1 to 600 (default 4)\n"
    "  --out PATH            the received audio (default received.wav)\n"
    "  --keep                keep the working folder with the library's Velmorin.log\n"
    "  --library PATH        load the library from PATH\n"
    "  -h, --help            this text\n"
    "\n"
    "Exit status: 0 bit-exact, 1 not (or a step failed), 2 a bad command line. After\n"
    "Ctrl-C or SIGTERM the command ends by that signal (130, 143 in a shell).\n";

}  // namespace

const char* GlobalHelp() { return kGlobalHelp; }

// The comparison is exact and case-sensitive: "stream" finds its text, while "Stream", "help" and
// an empty name give nullptr. A caller has to test for that before printing, since a null pointer
// is no valid string for printf or fputs. A new command needs a branch here as well as its line in
// the general text.
const char* CommandHelp(const std::string& strCommand) {
    if (strCommand == "stream") return kStreamHelp;
    if (strCommand == "devices") return kDevicesHelp;
    if (strCommand == "demo") return kDemoHelp;
    return nullptr;
}
