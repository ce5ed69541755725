#pragma once
// The command line of velmorin-projector: every switch fills a field of Options.
#include <cstdint>
#include <string>

#include "projector/ProjectorOptions.h"

namespace projector {

struct CommandLine {
    Options options;
    bool bHelp = false;
    bool bVersion = false;
    bool bQuiet = false;    // no event lines on standard error
    bool bVerbose = false;  // the sound libraries' own messages on standard error
};

// The port the tool listens on when --port is not given: the one a host
// streams to by default.
constexpr uint16_t kDefaultPort = 5000;

// Parses argv[1..argc-1] the way GNU tools take them ("--flag value",
// "--flag=value", bundled short switches such as -qv). False with a
// one-line reason in strError for an unknown flag, a missing or bad value, or
// options that cannot work together.
bool ParseCommandLine(int argc, const char* const* argv, CommandLine& commandLine, std::string& strError);

std::string HelpText();

}  // namespace projector
