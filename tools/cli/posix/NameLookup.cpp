/*
 * Turns a host name into an IPv4 address in text form, or into an error that tells a failed lookup
 * from a name with IPv6 addresses only. A literal address skips the lookup; a name is looked up
 * for IPv4 first, and for IPv6 only to word the error.
 */
#include "NameLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include "CommandLine.h"

namespace {

bool HasAddressOfFamily(const std::string& strHost, int nFamily, std::string& strFirst, int& nError) {
    addrinfo hints{};
    hints.ai_family = nFamily;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pResults = nullptr;
    nError = getaddrinfo(strHost.c_str(), nullptr, &hints, &pResults);
    if (nError != 0) return false;
    for (const addrinfo* pItem = pResults; pItem != nullptr; pItem = pItem->ai_next) {
        if (pItem->ai_family != AF_INET) continue;
        char szText[INET_ADDRSTRLEN] = {};
        const auto* pIPv4 = reinterpret_cast<const sockaddr_in*>(pItem->ai_addr);
        if (inet_ntop(AF_INET, &pIPv4->sin_addr, szText, sizeof szText) != nullptr) {
            strFirst = szText;
            break;
        }
    }
    freeaddrinfo(pResults);
    // For IPv6 a successful lookup is enough, as strFirst is filled from IPv4 results only.
    return nFamily != AF_INET || !strFirst.empty();
}

}  // namespace

bool ResolveIPv4(const std::string& strHost, std::string& strAddress, std::string& strError) {
    if (IsIPv4Literal(strHost)) {
        strAddress = strHost;
        return true;
    }
    int nError = 0;
    if (HasAddressOfFamily(strHost, AF_INET, strAddress, nError)) return true;
    std::string strUnused;
    // Kept apart from nError, so the message below tells why the IPv4 lookup failed.
    int nIPv6Error = 0;
    if (HasAddressOfFamily(strHost, AF_INET6, strUnused, nIPv6Error)) {
        strError = "'" + strHost + "' has only IPv6 addresses: the projector is reached over IPv4 only";
    } else {
        strError = "cannot find the address of '" + strHost + "': " + gai_strerror(nError);
    }
    return false;
}
