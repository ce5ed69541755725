#pragma once
// The command line of `velmorin stream`.
#include <cstdint>
#include <string>

#include "StreamFormat.h"

struct StreamOptions {
    std::string strHost;  // as given: an IPv4 address or a host name
    uint16_t wPort = 0;
    StreamFormat format;
    StreamFormatGiven given;  // the rest follows the captured source
    long long nSeconds = 0;   // 0: until stopped
    std::string strDevice;
    std::string strLibrary;
    std::string strLogCopy;
    std::string strJson;  // "-": standard output
    bool bReconnectForever = false;
    bool bQuiet = false;
    int nVerbose = 0;  // -v 1, -vv 2 (see VerboseLines.h)
};

// False with one line per problem in strError (lines joined by '\n').
bool ReadStreamOptions(int argc, char** argv, StreamOptions& options, std::string& strError);
