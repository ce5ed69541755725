/*
 * Turns a host name into IPv4 text. A literal is returned as it is, without starting Winsock;
 * other names go through getaddrinfo, and the first result is used. On failure strError is set and
 * strAddress stays unchanged.
 */
#include "NameLookup.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "CommandLine.h"

namespace {

// Winsock is started once for the process's lookups; it stays up until exit.
bool StartWinsock() {
    // The static runs its initializer once, even with several threads calling; a failed start is
    // remembered too and not tried again.
    static const bool s_bStarted = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return s_bStarted;
}

}  // namespace

bool ResolveIPv4(const std::string& strHost, std::string& strAddress, std::string& strError) {
    if (IsIPv4Literal(strHost)) {
        strAddress = strHost;
        return true;
    }
    if (!StartWinsock()) {
        strError = "cannot find the address of '" + strHost + "': Winsock did not start";
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type avoids getting the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pResults = nullptr;
    const int nError = getaddrinfo(strHost.c_str(), nullptr, &hints, &pResults);
    if (nError != 0 || pResults == nullptr) {
        strError = "cannot find an IPv4 address of '" + strHost + "' (error " + std::to_string(nError) + ")";
        return false;
    }
    char szText[INET_ADDRSTRLEN] = {};
    const auto* pIPv4 = reinterpret_cast<const sockaddr_in*>(pResults->ai_addr);
    const bool bText = inet_ntop(AF_INET, &pIPv4->sin_addr, szText, sizeof szText) != nullptr;
    // szText already holds a copy, so the list can go before the result is checked.
    freeaddrinfo(pResults);
    if (!bText) {
        strError = "cannot find an IPv4 address of '" + strHost + "'";
        return false;
    }
    strAddress = szText;
    return true;
}
