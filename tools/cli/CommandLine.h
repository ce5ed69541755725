#pragma once
// Small helpers for the host's argument parsing.
#include <cstdint>
#include <string>
#include <vector>

// An option a command takes: its long name ("--rate"), an optional one-letter
// short name ('r', or 0), and whether a value follows it.
struct OptionSpec {
    const char* szLong;
    char chShort;
    bool bTakesValue;
};

struct ParsedArgs {
    std::vector<std::string> vecPositional;
    std::vector<std::pair<std::string, std::string>> vecOptions;  // long name, value ("" for flags)

    bool Has(const std::string& strLong) const;
    // How often the option was given (-vv: 2).
    int Count(const std::string& strLong) const;
};

// Reads options the way GNU tools take them: "--name value", "--name=value",
// "-x value", "-xvalue", bundled flags ("-qv") and repeated ones ("-vv"),
// options before and after positionals; "--" ends the options. An option not
// in vecSpecs is named as unknown; a missing value, or a value given to a flag,
// is named too.
bool ParseArgs(int argc, char** argv, int nFirst, const std::vector<OptionSpec>& vecSpecs, ParsedArgs& out,
               std::string& strError);

// Whole-string integer in [nMin, nMax].
bool ParseInt(const std::string& strText, long long nMin, long long nMax, long long& nOut);

// The port taken when the projector's address comes without one.
constexpr uint16_t kDefaultProjectorPort = 5000;

// "HOST[:PORT]": an IPv4 address or a host name, and a port (kDefaultProjectorPort
// when none is given). False with a one-line reason for a bad port, a bad IPv4
// address and an IPv6 address, each in its own words.
bool ParseEndpoint(const std::string& strText, std::string& strHost, uint16_t& wPort, std::string& strError);

// Whether the text is an IPv4 address in dotted-decimal form.
bool IsIPv4Literal(const std::string& strText);
