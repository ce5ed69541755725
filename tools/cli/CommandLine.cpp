#include "CommandLine.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>

bool ParseArgs(int argc, char** argv, int nFirst, const std::vector<std::string>& vecFlagNames, ParsedArgs& out,
               std::string& strError) {
    for (int i = nFirst; i < argc; ++i) {
        std::string strArg = argv[i];
        if (strArg.rfind("--", 0) != 0 || strArg == "--") {
            out.vecPositional.push_back(strArg);
            continue;
        }
        std::string strValue;
        const size_t nEquals = strArg.find('=');
        if (nEquals != std::string::npos) {
            strValue = strArg.substr(nEquals + 1);
            strArg.resize(nEquals);
        } else if (std::find(vecFlagNames.begin(), vecFlagNames.end(), strArg) == vecFlagNames.end()) {
            if (i + 1 >= argc) {
                strError = "option " + strArg + " needs a value";
                return false;
            }
            strValue = argv[++i];
        }
        out.vecOptions.emplace_back(strArg, strValue);
    }
    return true;
}

bool ParseInt(const std::string& strText, long long nMin, long long nMax, long long& nOut) {
    if (strText.empty()) return false;
    errno = 0;
    char* pEnd = nullptr;
    const long long nValue = std::strtoll(strText.c_str(), &pEnd, 10);
    if (errno != 0 || *pEnd != '\0' || nValue < nMin || nValue > nMax) return false;
    nOut = nValue;
    return true;
}

bool ParseEndpoint(const std::string& strText, std::string& strAddress, uint16_t& wPort) {
    const size_t nColon = strText.rfind(':');
    if (nColon == std::string::npos) return false;
    strAddress = strText.substr(0, nColon);
    in_addr parsed{};
    if (inet_pton(AF_INET, strAddress.c_str(), &parsed) != 1) return false;
    long long nPort = 0;
    if (!ParseInt(strText.substr(nColon + 1), 1, 65535, nPort)) return false;
    wPort = static_cast<uint16_t>(nPort);
    return true;
}
