// velmorin: command-line host for libvelmorin.so.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "Commands.h"
#include "ConsoleText.h"
#include "HelpTexts.h"

namespace {

bool IsHelp(const char* szArg) { return !std::strcmp(szArg, "--help") || !std::strcmp(szArg, "-h"); }

// Wrong usage returns 2; otherwise the result is the command's own, or 0 for version and help.
int RunCommand(int argc, char** argv) {
    // Every line is out before whatever blocks next.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    PrepareConsoleText();
    if (argc < 2) {
        std::fputs(GlobalHelp(), stderr);
        return 2;
    }
    const std::string strCommand = argv[1];
    if (strCommand == "--version" || strCommand == "-V" || strCommand == "version") {
        std::printf("velmorin %s\n", VELMORIN_VERSION);
        return 0;
    }
    if (IsHelp(argv[1]) || strCommand == "help") {
        // CommandHelp gives null for a name it does not know, and the message below then names
        // argv[2].
        const char* szHelp = argc >= 3 && strCommand == "help" ? CommandHelp(argv[2]) : GlobalHelp();
        if (szHelp == nullptr) {
            std::fprintf(stderr, "velmorin: unknown command '%s' (try velmorin --help)\n", argv[2]);
            return 2;
        }
        std::fputs(szHelp, stdout);
        return 0;
    }
    // A command is recognised by having a help text, so a new one needs both that text and a
    // branch at the end: without the branch it would run the demo.
    const char* szCommandHelp = CommandHelp(strCommand);
    if (szCommandHelp == nullptr) {
        std::fprintf(stderr, "velmorin: unknown %s '%s' (try velmorin --help)\n",
                     strCommand[0] == '-' ? "option" : "command", strCommand.c_str());
        return 2;
    }
    // Help wins before the command parses its arguments, even where it stands as an option's
    // value. What follows "--" is left alone.
    for (int i = 2; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (IsHelp(argv[i])) {
            std::fputs(szCommandHelp, stdout);
            return 0;
        }
    }
    if (strCommand == "stream") return RunStreamCommand(argc, argv);
    if (strCommand == "devices") return RunDevicesCommand(argc, argv);
    return RunDemoCommand(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
    const int nResult = RunCommand(argc, argv);
    // Output that could not be written (a full disk, a closed pipe) is a
    // failure, not a success nobody saw.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "velmorin: cannot write to standard output: %s\n", std::strerror(errno));
        // A command that failed keeps its own code; a success turns into 1.
        return nResult != 0 ? nResult : 1;
    }
    return nResult;
}
