#pragma once
// Finds the IPv4 address of a projector's host name, as the system resolves
// it (its hosts file, DNS, and .local names where a multicast DNS resolver is
// set up), for the library, which takes dotted-decimal text only.
#include <string>

// An IPv4 address is returned as it is. False with a one-line reason when the
// name has no IPv4 address (only IPv6 ones, or none at all).
bool ResolveIPv4(const std::string& strHost, std::string& strAddress, std::string& strError);
