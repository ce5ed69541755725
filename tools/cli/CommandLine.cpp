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

bool ParseEndpoint(const std::string& strText, std::string& strAddress, uint16_t& wPort, std::string& strError) {
    const size_t nColon = strText.rfind(':');
    if (nColon == std::string::npos) {
        strError = "expected the projector's address as IP:PORT, e.g. 192.0.2.7:5000";
        return false;
    }
    strAddress = strText.substr(0, nColon);
    const std::string strPort = strText.substr(nColon + 1);
    in_addr parsed{};
    if (inet_pton(AF_INET, strAddress.c_str(), &parsed) != 1) {
        const bool bNumeric = !strAddress.empty() && strAddress.find_first_not_of("0123456789.") == std::string::npos;
        strError = bNumeric ? "'" + strAddress + "' is not an IPv4 address (four numbers from 0 to 255, e.g. 192.0.2.7)"
                            : "'" + strAddress + "' is a host name: use the projector's IPv4 address";
        return false;
    }
    long long nPort = 0;
    if (!ParseInt(strPort, 1, 65535, nPort)) {
        strError = "'" + strPort + "' is not a port: use a number from 1 to 65535";
        return false;
    }
    wPort = static_cast<uint16_t>(nPort);
    return true;
}
