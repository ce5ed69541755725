// velmorin-projector: the projector emulator as a command-line tool.
#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "os_support/JournalStream.h"
#include "projector/CommandLine.h"
#include "projector/PlaybackOutput.h"
#include "projector/ProjectorEmulator.h"

namespace {

// A signal may be handled on any thread of the process, so the flags are
// atomics that need no lock.
std::atomic<bool> g_bInterrupted{false};
std::atomic<bool> g_bRestartAsked{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may use it");

void OnInterrupt(int) { g_bInterrupted = true; }
void OnRestartSignal(int) { g_bRestartAsked = true; }

// Into the journal a line carries its priority.
std::string Priority(JournalPriority priority) {
    static const bool s_bJournal = IsJournalStream(stderr);
    return JournalPrefix(s_bJournal, priority);
}

int RunEmulator(int argc, char** argv) {
    projector::CommandLine commandLine;
    std::string strError;
    if (!projector::ParseCommandLine(argc, argv, commandLine, strError)) {
        std::fprintf(stderr, "%svelmorin-projector: %s (see --help)\n", Priority(JournalPriority::kError).c_str(),
                     strError.c_str());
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
            std::fprintf(stderr, "%svelmorin-projector: %s\n", Priority(JournalPriority::kInfo).c_str(),
                         strLine.c_str());
        };
    }

    projector::ProjectorEmulator emulator(commandLine.options);
    const int32_t nPort = emulator.Start();
    if (nPort < 0) {
        std::fprintf(stderr, "%svelmorin-projector: %s\n", Priority(JournalPriority::kError).c_str(),
                     emulator.StartError().c_str());
        return 1;
    }
    // The handlers are in place before the line is out: whoever waits for
    // it may signal at once.
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    std::signal(SIGUSR1, OnRestartSignal);
    std::fprintf(pHuman, "velmorin-projector: listening on %s:%d\n", commandLine.options.strAddress.c_str(),
                 static_cast<int>(nPort));
    std::fflush(pHuman);
    while (!g_bInterrupted && !emulator.WaitForEnd(100)) {
        if (g_bRestartAsked) {
            g_bRestartAsked = false;
            if (!emulator.Restart(commandLine.options.nRestartDownMs) && !commandLine.bQuiet) {
                std::fprintf(stderr, "%svelmorin-projector: no restart: it is down already\n",
                             Priority(JournalPriority::kWarning).c_str());
            }
        }
    }
    emulator.Stop();
    std::fputs(emulator.Summary().c_str(), pHuman);
    std::fflush(pHuman);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int nResult = RunEmulator(argc, argv);
    // Output that could not be written (a full disk, a closed pipe) is a failure.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "velmorin-projector: cannot write to standard output: %s\n", std::strerror(errno));
        return nResult != 0 ? nResult : 1;
    }
    return nResult;
}
