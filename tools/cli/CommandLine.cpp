/*
 * Turns command-line text into checked values. ParseArgs sorts arguments into positionals and
 * options, looking each option up with FindSpec and storing it under its long name, which is what
 * Has searches for. ParseEndpoint splits an address into host and port, relying on IsIPv4Literal
 * for numeric hosts and ParseInt for the port. ParseArgs and ParseEndpoint report failure by
 * returning false with a message in strError, while the other two checks only return false.
 */
#include "CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

bool ParsedArgs::Has(const std::string& strLong) const {
    return std::any_of(vecOptions.begin(), vecOptions.end(),
                       [&](const auto& option) { return option.first == strLong; });
}

namespace {

// A short name matches only a two-character argument, so "-r5" is not read as "-r" with the value
// 5. Returns null when nothing matches.
const OptionSpec* FindSpec(const std::vector<OptionSpec>& vecSpecs, const std::string& strArg) {
    for (const OptionSpec& option : vecSpecs) {
        if (strArg == option.szLong || (option.chShort != 0 && strArg.size() == 2 && strArg[1] == option.chShort)) {
            return &option;
        }
    }
    return nullptr;
}

}  // namespace

// Stops at the first error, leaving in out whatever was parsed before it. Results are appended, so
// out should start empty.
bool ParseArgs(int argc, char** argv, int nFirst, const std::vector<OptionSpec>& vecSpecs, ParsedArgs& out,
               std::string& strError) {
    bool bOptionsEnded = false;
    for (int i = nFirst; i < argc; ++i) {
        std::string strArg = argv[i];
        // A lone "-" and an empty argument count as positionals. A negative number such as "-5" is
        // looked up as an option unless it follows "--" or is taken as an option's value.
        if (bOptionsEnded || strArg.size() < 2 || strArg[0] != '-') {
            out.vecPositional.push_back(strArg);
            continue;
        }
        if (strArg == "--") {
            bOptionsEnded = true;
            continue;
        }
        std::string strValue;
        bool bHasValue = false;
        const size_t nEquals = strArg.find('=');
        // Only long options split at "=": "--rate=48000" becomes "--rate" and "48000", while
        // "-r=5" stays whole and matches no option.
        if (strArg.rfind("--", 0) == 0 && nEquals != std::string::npos) {
            strValue = strArg.substr(nEquals + 1);
            strArg.resize(nEquals);
            bHasValue = true;
        }
        const OptionSpec* pSpec = FindSpec(vecSpecs, strArg);
        if (pSpec == nullptr) {
            strError = "unknown option " + strArg;
            return false;
        }
        if (!pSpec->bTakesValue && bHasValue) {
            strError = "option " + std::string(pSpec->szLong) + " takes no value";
            return false;
        }
        if (pSpec->bTakesValue && !bHasValue) {
            if (i + 1 >= argc) {
                strError = "option " + std::string(pSpec->szLong) + " needs a value";
                return false;
            }
            // The next argument is taken as the value even if it starts with a dash, and advancing
            // i keeps it from being parsed again.
            strValue = argv[++i];
        }
        // Repeated options are all kept, in the order given.
        out.vecOptions.emplace_back(pSpec->szLong, strValue);
    }
    return true;
}

bool ParseInt(const std::string& strText, long long nMin, long long nMax, long long& nOut) {
    // With empty text strtoll stops at the terminator and returns 0, which the check below could
    // accept as a number.
    if (strText.empty()) return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // reject a good number.
    errno = 0;
    char* pEnd = nullptr;
    const long long nValue = std::strtoll(strText.c_str(), &pEnd, 10);
    if (errno != 0 || *pEnd != '\0' || nValue < nMin || nValue > nMax) return false;
    nOut = nValue;
    return true;
}

bool IsIPv4Literal(const std::string& strText) {
    // Four dotted decimal numbers of 0-255, no leading zeros: the form the
    // system's own IPv4 text parse takes, so both platforms agree.
    int nParts = 0;
    size_t nAt = 0;
    for (;;) {
        size_t nEnd = nAt;
        while (nEnd < strText.size() && strText[nEnd] >= '0' && strText[nEnd] <= '9') ++nEnd;
        const size_t nDigits = nEnd - nAt;
        // The three-digit limit also keeps std::stoi within range.
        if (nDigits == 0 || nDigits > 3 || (nDigits > 1 && strText[nAt] == '0')) return false;
        if (std::stoi(strText.substr(nAt, nDigits)) > 255) return false;
        ++nParts;
        // "1.2.3" ends here with three parts and fails; "1.2.3.4." fails below, at the dot after
        // the fourth part.
        if (nEnd == strText.size()) return nParts == 4;
        if (strText[nEnd] != '.' || nParts == 4) return false;
        nAt = nEnd + 1;
    }
}

// strHost and wPort may already be changed when this returns false, so use them only after true.
bool ParseEndpoint(const std::string& strText, std::string& strHost, uint16_t& wPort, std::string& strError) {
    static const char kIPv6[] =
        "is an IPv6 address: the projector is reached over IPv4 only; use its IPv4 address or a name that has one";
    if (!strText.empty() && strText[0] == '[') {
        const size_t nClose = strText.find(']');
        strError = "'" + strText.substr(0, nClose == std::string::npos ? strText.size() : nClose + 1) + "' " + kIPv6;
        return false;
    }
    if (std::count(strText.begin(), strText.end(), ':') > 1) {
        strError = "'" + strText + "' " + kIPv6;
        return false;
    }
    const size_t nColon = strText.find(':');
    strHost = strText.substr(0, nColon);
    wPort = kDefaultProjectorPort;
    if (strHost.empty()) {
        strError = "expected the projector's address as HOST[:PORT], e.g. 192.0.2.7:5000 or projector.local";
        return false;
    }
    // A host made only of digits and dots must be a full IPv4 address, so "10.0.0" is refused
    // here; other names pass unchecked.
    const bool bNumeric = strHost.find_first_not_of("0123456789.") == std::string::npos;
    if (bNumeric && !IsIPv4Literal(strHost)) {
        strError = "'" + strHost + "' is not an IPv4 address (four numbers from 0 to 255, e.g. 192.0.2.7)";
        return false;
    }
    if (nColon != std::string::npos) {
        const std::string strPort = strText.substr(nColon + 1);
        long long nPort = 0;
        // A colon with nothing after it fails here too, and the range makes the cast below
        // lossless.
        if (!ParseInt(strPort, 1, 65535, nPort)) {
            strError = "'" + strPort + "' is not a port: use a number from 1 to 65535";
            return false;
        }
        wPort = static_cast<uint16_t>(nPort);
    }
    return true;
}
