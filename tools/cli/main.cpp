// velmorin: command-line host for libvelmorin.so.
#include <cstdio>
#include <cstring>

#include "Commands.h"

namespace {

const char kUsage[] =
    "usage: velmorin <command> [options]\n"
    "\n"
    "commands:\n"
    "  stream IP:PORT [--rate N] [--channels N] [--bits N] [--buffer BYTES] [--seconds N]\n"
    "         [--log PATH] [--library PATH]\n"
    "        stream this machine's sound to the projector at IP:PORT until Ctrl-C\n"
    "        (or for N seconds); defaults 44100 Hz, 2 channels, 16 bits, 22050-byte buffers.\n"
    "        Tells what happens: connected, connection lost, reconnecting, buffers dropped\n"
    "        by flow control, the device captured, and a warning when it delivers only\n"
    "        silence. --log PATH keeps a copy of the library's log (without it, a\n"
    "        Velmorin.log in the current folder gets it). Exit status 1 when the\n"
    "        projector was unreachable at the end or for most of the stream\n"
    "  devices\n"
    "        list the capture devices and which backend listed them (PulseAudio when a\n"
    "        server runs, else ALSA); * marks the one a start records from\n"
    "  demo [--seconds N] [--out PATH] [--library PATH]\n"
    "        run the whole path on this machine: the bundled projector emulator on\n"
    "        127.0.0.1, a private virtual speaker playing generated music, the library\n"
    "        capturing and streaming it; writes the received audio (default received.wav)\n"
    "        and tells whether it is bit-exact with what was played\n"
    "  help  this text;  --version  the version\n"
    "\n"
    "Ctrl-C stops a command within a second (at once while a start still connects);\n"
    "a second Ctrl-C ends it at once. VELMORIN_CAPTURE_BACKEND=alsa|pulse|auto\n"
    "chooses the capture devices' backend (auto: PulseAudio when a server answers).\n"
    "\n"
    "The library is loaded from $VELMORIN_LIBRARY, next to this program, the installed lib\n"
    "folder beside this program's, the build tree, or the system's library path.\n";

}  // namespace

int main(int argc, char** argv) {
    // Every line is out before whatever blocks next.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc >= 2 && (!std::strcmp(argv[1], "--version") || !std::strcmp(argv[1], "version"))) {
        std::printf("velmorin %s\n", VELMORIN_VERSION);
        return 0;
    }
    if (argc < 2 || !std::strcmp(argv[1], "help") || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        std::fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    const char* szCommand = argv[1];
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    if (!std::strcmp(szCommand, "stream")) return RunStreamCommand(argc, argv);
    if (!std::strcmp(szCommand, "devices")) return RunDevicesCommand(argc, argv);
    if (!std::strcmp(szCommand, "demo")) return RunDemoCommand(argc, argv);
    std::fprintf(stderr, "velmorin: unknown command '%s' (try velmorin --help)\n", szCommand);
    return 2;
}
