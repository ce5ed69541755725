#include "CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <cxxopts.hpp>

bool ParsedArgs::Has(const std::string& strLong) const { return Count(strLong) > 0; }

int ParsedArgs::Count(const std::string& strLong) const {
    return static_cast<int>(std::count_if(vecOptions.begin(), vecOptions.end(),
                                          [&](const auto& option) { return option.first == strLong; }));
}

namespace {

// The option a parse error names, as the user typed it: "-x" or "--name".
std::string NamedOption(const std::string& strMessage) {
    // The library's texts put the name between quotes: 'name' or ‘name’.
    static const char* const kOpenQuotes[] = {"\u2018", "'"};
    static const char* const kCloseQuotes[] = {"\u2019", "'"};
    for (size_t i = 0; i < 2; ++i) {
        const size_t nOpen = strMessage.find(kOpenQuotes[i]);
        if (nOpen == std::string::npos) continue;
        const size_t nStart = nOpen + std::strlen(kOpenQuotes[i]);
        const size_t nClose = strMessage.find(kCloseQuotes[i], nStart);
        if (nClose == std::string::npos) continue;
        const std::string strName = strMessage.substr(nStart, nClose - nStart);
        return (strName.size() == 1 ? "-" : "--") + strName;
    }
    return strMessage;
}

const OptionSpec* FindSpec(const std::vector<OptionSpec>& vecSpecs, const std::string& strName) {
    for (const OptionSpec& option : vecSpecs) {
        if (strName == option.szLong || (strName.size() == 2 && option.chShort != 0 && strName[1] == option.chShort)) {
            return &option;
        }
    }
    return nullptr;
}

}  // namespace

bool ParseArgs(int argc, char** argv, int nFirst, const std::vector<OptionSpec>& vecSpecs, ParsedArgs& out,
               std::string& strError) {
    cxxopts::Options parser(argc > 0 ? argv[0] : "velmorin");
    for (const OptionSpec& option : vecSpecs) {
        // cxxopts names an option "d,device" (short, long).
        std::string strNames;
        if (option.chShort != 0) {
            strNames += option.chShort;
            strNames += ',';
        }
        strNames += option.szLong + 2;
        if (option.bTakesValue) {
            parser.add_options()(strNames, "", cxxopts::value<std::string>());
        } else {
            parser.add_options()(strNames, "");
        }
    }
    std::vector<const char*> vecArgs = {argc > 0 ? argv[0] : "velmorin"};
    for (int i = nFirst; i < argc; ++i) vecArgs.push_back(argv[i]);
    try {
        const cxxopts::ParseResult result = parser.parse(static_cast<int>(vecArgs.size()), vecArgs.data());
        for (const cxxopts::KeyValue& option : result.arguments()) {
            const std::string strLong = "--" + option.key();
            const OptionSpec* pSpec = FindSpec(vecSpecs, strLong);
            // A flag's own value is "true"; "--quiet=1" gave it one.
            if (pSpec != nullptr && !pSpec->bTakesValue && option.value() != "true") {
                strError = "option " + strLong + " takes no value";
                return false;
            }
            out.vecOptions.emplace_back(strLong, pSpec != nullptr && pSpec->bTakesValue ? option.value() : "");
        }
        out.vecPositional = result.unmatched();
    } catch (const cxxopts::exceptions::no_such_option& error) {
        strError = "unknown option " + NamedOption(error.what());
        return false;
    } catch (const cxxopts::exceptions::missing_argument& error) {
        const OptionSpec* pSpec = FindSpec(vecSpecs, NamedOption(error.what()));
        strError =
            "option " + (pSpec != nullptr ? std::string(pSpec->szLong) : NamedOption(error.what())) + " needs a value";
        return false;
    } catch (const cxxopts::exceptions::exception& error) {
        strError = error.what();
        return false;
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

namespace {

// An IPv6 literal, bare or in brackets with a port: hex digits, colons and dots.
bool LooksLikeIPv6(const std::string& strText) {
    return std::count(strText.begin(), strText.end(), ':') > 1 &&
           strText.find_first_not_of("0123456789abcdefABCDEF:.[]") == std::string::npos;
}

// Letters, digits, '-', '_' and '.': what a host name is made of.
bool LooksLikeHostName(const std::string& strText) {
    return strText.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.") ==
           std::string::npos;
}

}  // namespace

bool ParseEndpoint(const std::string& strText, std::string& strHost, uint16_t& wPort, std::string& strError) {
    static const char kIPv6[] =
        "is an IPv6 address: the projector is reached over IPv4 only; use its IPv4 address or a name that has one";
    if (!strText.empty() && strText[0] == '[' && LooksLikeIPv6(strText.substr(0, strText.find(']') + 1) + ":")) {
        const size_t nClose = strText.find(']');
        strError = "'" + strText.substr(0, nClose == std::string::npos ? strText.size() : nClose + 1) + "' " + kIPv6;
        return false;
    }
    if (LooksLikeIPv6(strText)) {
        strError = "'" + strText + "' " + kIPv6;
        return false;
    }
    const size_t nColon = strText.find(':');
    if (std::count(strText.begin(), strText.end(), ':') > 1 || !LooksLikeHostName(strText.substr(0, nColon))) {
        strError = "'" + strText +
                   "' is not a host name or IPv4 address: give the projector's address as HOST[:PORT], e.g. "
                   "192.0.2.7:5000 or projector.local";
        return false;
    }
    strHost = strText.substr(0, nColon);
    wPort = kDefaultProjectorPort;
    if (strHost.empty()) {
        strError = "expected the projector's address as HOST[:PORT], e.g. 192.0.2.7:5000 or projector.local";
        return false;
    }
    const bool bNumeric = strHost.find_first_not_of("0123456789.") == std::string::npos;
    if (bNumeric && !IsIPv4Literal(strHost)) {
        strError = "'" + strHost + "' is not an IPv4 address (four numbers from 0 to 255, e.g. 192.0.2.7)";
        return false;
    }
    if (nColon != std::string::npos) {
        const std::string strPort = strText.substr(nColon + 1);
        long long nPort = 0;
        if (!ParseInt(strPort, 1, 65535, nPort)) {
            strError = "'" + strPort + "' is not a port: use a number from 1 to 65535";
            return false;
        }
        wPort = static_cast<uint16_t>(nPort);
    }
    return true;
}
