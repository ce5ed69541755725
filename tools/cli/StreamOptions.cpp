/*
 * Turns the arguments of the stream command into StreamOptions. Syntax, address, seconds and empty
 * values are checked in turn, and the first failure returns; format problems are gathered and told
 * together at the end. On false, options may already be partly filled.
 */
#include "StreamOptions.h"

#include <vector>

#include "CommandLine.h"

bool ReadStreamOptions(int argc, char** argv, StreamOptions& options, std::string& strError) {
    const std::vector<OptionSpec> vecSpecs = {
        {"--rate", 0, true},    {"--channels", 0, true}, {"--bits", 0, true},       {"--buffer", 0, true},
        {"--seconds", 0, true}, {"--device", 'd', true}, {"--library", 0, true},    {"--log", 0, true},
        {"--json", 0, true},    {"--quiet", 'q', false}, {"--verbose", 'v', false}, {"--reconnect-forever", 0, false},
    };
    ParsedArgs args;
    if (!ParseArgs(argc, argv, 2, vecSpecs, args, strError)) return false;
    if (args.vecPositional.size() != 1) {
        strError = args.vecPositional.empty()
                       ? "expected the projector's address as HOST[:PORT], e.g. 192.0.2.7:5000 or projector.local"
                       : "expected one projector address, got '" + args.vecPositional[1] + "' as well";
        return false;
    }
    if (!ParseEndpoint(args.vecPositional[0], options.strHost, options.wPort, strError)) return false;
    std::string strRate, strChannels, strBits, strBuffer;
    // The format values are only collected here, since the buffer's lower bound depends on
    // channels and bits, whatever order they were typed in. Where a name occurs more than once,
    // the value read last stays.
    for (const auto& [strName, strValue] : args.vecOptions) {
        if (strName == "--rate") strRate = strValue;
        if (strName == "--channels") strChannels = strValue;
        if (strName == "--bits") strBits = strValue;
        if (strName == "--buffer") strBuffer = strValue;
        if (strName == "--device") options.strDevice = strValue;
        if (strName == "--library") options.strLibrary = strValue;
        if (strName == "--log") options.strLogCopy = strValue;
        if (strName == "--json") options.strJson = strValue;
        if (strName == "--seconds" && !ParseInt(strValue, 0, 86400LL * 365, options.nSeconds)) {
            strError = "--seconds " + strValue + ": a whole number of seconds from 0 (until stopped) to 31536000";
            return false;
        }
    }
    options.bQuiet = args.Has("--quiet");
    options.nVerbose = args.Count("--verbose");
    options.bReconnectForever = args.Has("--reconnect-forever");
    // Records which options were present, not their values: naming --rate 44100 equals the
    // default, yet must keep the source's rate from replacing it.
    options.given = {args.Has("--rate"), args.Has("--channels"), args.Has("--bits"), args.Has("--buffer")};
    // An empty string in these fields later means the option was not given, for example the
    // default library path, so an explicit empty value is refused here.
    for (const auto& [strName, strValue] : args.vecOptions) {
        if ((strName == "--device" || strName == "--log" || strName == "--json" || strName == "--library") &&
            strValue.empty()) {
            strError = strName + " needs a value that is not empty";
            return false;
        }
    }
    std::string strProblems;
    for (const std::string& strProblem : ReadStreamFormat(strRate, strChannels, strBits, strBuffer, options.format)) {
        // One problem per line, as SayError splits the text at line breaks and puts its prefix
        // before each.
        strProblems += (strProblems.empty() ? "" : "\n") + strProblem;
    }
    strError = strProblems;
    return strProblems.empty();
}
