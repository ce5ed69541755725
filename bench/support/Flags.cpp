/*
 * Parses the command line into a map that starts as a copy of the defaults, so flags not given
 * keep theirs. Whatever the constructor cannot accept goes to Usage, which exits the process, so a
 * constructed Flags holds just the names in the defaults.
 */
#include "support/Flags.h"

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void Usage(const char* szProgram, const std::map<std::string, double>& mapDefaults,
                        const std::string& strPurpose, int nExitCode) {
    std::fprintf(nExitCode == 0 ? stdout : stderr, "%s: %s\nflags (default):\n", szProgram, strPurpose.c_str());
    for (const auto& [strName, dValue] : mapDefaults) {
        std::fprintf(nExitCode == 0 ? stdout : stderr, "  --%s %g\n", strName.c_str(), dValue);
    }
    std::exit(nExitCode);
}

}  // namespace

Flags::Flags(int argc, char** argv, const std::map<std::string, double>& mapDefaults, const std::string& strPurpose)
    : m_mapValues(mapDefaults) {
    for (int i = 1; i < argc; ++i) {
        std::string strArgument = argv[i];
        if (strArgument == "--help" || strArgument == "-h") Usage(argv[0], mapDefaults, strPurpose, 0);
        // rfind from position 0 tests for the prefix alone.
        if (strArgument.rfind("--", 0) != 0) Usage(argv[0], mapDefaults, strPurpose, 2);
        std::string strName = strArgument.substr(2);
        std::string strValue;
        const size_t nEquals = strName.find('=');
        if (nEquals != std::string::npos) {
            strValue = strName.substr(nEquals + 1);
            strName.resize(nEquals);
        }
        if (m_mapValues.count(strName) == 0) Usage(argv[0], mapDefaults, strPurpose, 2);
        // A separate value may not begin with '-': "--a --b" leaves a as a switch, and a negative
        // number has to be written "--a=-3".
        if (strValue.empty() && i + 1 < argc && argv[i + 1][0] != '-') strValue = argv[++i];
        if (strValue.empty()) strValue = "1";  // a switch
        char* pEnd = nullptr;
        const double dValue = std::strtod(strValue.c_str(), &pEnd);
        // The whole text must be a number, so "12x" is refused because parsing stops at the x.
        if (pEnd == strValue.c_str() || *pEnd != '\0') Usage(argv[0], mapDefaults, strPurpose, 2);
        m_mapValues[strName] = dValue;
    }
}
