#pragma once
// The command line of velmorin-projector: every switch fills a field of Options.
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

// Parses argv[1..argc-1] ("--flag value" or "--flag=value"). False with a
// one-line reason in strError for an unknown flag, a missing or bad value, or
// options that cannot work together.
bool ParseCommandLine(int argc, const char* const* argv, CommandLine& commandLine, std::string& strError);

std::string HelpText();

}  // namespace projector
