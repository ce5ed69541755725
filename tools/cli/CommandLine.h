#pragma once
// Small helpers for the host's argument parsing.
#include <cstdint>
#include <string>
#include <vector>

struct ParsedArgs {
    std::vector<std::string> vecPositional;
    std::vector<std::pair<std::string, std::string>> vecOptions;  // "--name", value ("" for flags)
};

// Splits "--name value" and "--name=value" pairs from positionals; names in
// vecFlagNames take no value.
bool ParseArgs(int argc, char** argv, int nFirst, const std::vector<std::string>& vecFlagNames, ParsedArgs& out,
               std::string& strError);

// Whole-string integer in [nMin, nMax].
bool ParseInt(const std::string& strText, long long nMin, long long nMax, long long& nOut);

// "a.b.c.d:port". False with a one-line reason that tells a bad port, a bad
// IPv4 address and a host name apart.
bool ParseEndpoint(const std::string& strText, std::string& strAddress, uint16_t& wPort, std::string& strError);
