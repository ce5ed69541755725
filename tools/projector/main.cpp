// velmorin-projector: the projector emulator as a command-line tool.
#include <csignal>
#include <cstdio>
#include <string>

#include "projector/CommandLine.h"
#include "projector/PlaybackOutput.h"
#include "projector/ProjectorEmulator.h"

namespace {

volatile std::sig_atomic_t g_bInterrupted = 0;
volatile std::sig_atomic_t g_bRestartAsked = 0;

void OnInterrupt(int) { g_bInterrupted = 1; }
void OnRestartSignal(int) { g_bRestartAsked = 1; }

}  // namespace

int main(int argc, char** argv) {
    projector::CommandLine commandLine;
    std::string strError;
    if (!projector::ParseCommandLine(argc, argv, commandLine, strError)) {
        std::fprintf(stderr, "velmorin-projector: %s (see --help)\n", strError.c_str());
        return 2;
    }
    if (commandLine.bVersion) {
        std::printf("velmorin-projector %s\n", VELMORIN_VERSION);
        return 0;
    }
    if (commandLine.bHelp) {
        std::fputs(projector::HelpText().c_str(), stdout);
        return 0;
    }
    if (!commandLine.bVerbose) projector::QuietPlaybackLibraries();
    // Standard output carries either the JSON lines or the human text.
    std::FILE* pHuman = commandLine.options.strJsonPath == "-" ? stderr : stdout;
    if (!commandLine.bQuiet) {
        commandLine.options.fnEvent = [](const std::string& strLine) {
            std::fprintf(stderr, "velmorin-projector: %s\n", strLine.c_str());
        };
    }

    projector::ProjectorEmulator emulator(commandLine.options);
    const int32_t nPort = emulator.Start();
    if (nPort < 0) {
        std::fprintf(stderr, "velmorin-projector: %s\n", emulator.StartError().c_str());
        return 1;
    }
    std::fprintf(pHuman, "velmorin-projector: listening on %s:%d\n", commandLine.options.strAddress.c_str(),
                 static_cast<int>(nPort));
    std::fflush(pHuman);

    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    std::signal(SIGUSR1, OnRestartSignal);
    while (!g_bInterrupted && !emulator.WaitForEnd(100)) {
        if (g_bRestartAsked) {
            g_bRestartAsked = 0;
            if (!emulator.Restart(commandLine.options.nRestartDownMs) && !commandLine.bQuiet) {
                std::fprintf(stderr, "velmorin-projector: no restart: it is down already\n");
            }
        }
    }
    emulator.Stop();
    std::fputs(emulator.Summary().c_str(), pHuman);
    std::fflush(pHuman);
    return 0;
}
