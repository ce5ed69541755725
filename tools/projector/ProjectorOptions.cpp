#include "projector/ProjectorOptions.h"

#include <cctype>
#include <utility>

namespace projector {

namespace {

bool IsDottedQuad(const std::string& strText) {
    int nParts = 0;
    size_t i = 0;
    // The "<=" grants one more pass at the end of the text, so "1.2.3." enters with no digits left
    // and fails, as does an empty text.
    while (i <= strText.size()) {
        size_t nDigits = 0;
        unsigned nValue = 0;
        // Stopping after a fourth digit keeps nValue at 9999 or less, so a long run of digits
        // cannot overflow; that fourth digit then fails the length test.
        while (i < strText.size() && std::isdigit(static_cast<unsigned char>(strText[i])) && nDigits < 4) {
            nValue = nValue * 10 + static_cast<unsigned>(strText[i] - '0');
            ++nDigits;
            ++i;
        }
        if (nDigits == 0 || nDigits > 3 || nValue > 255) return false;
        ++nParts;
        if (i == strText.size()) break;
        if (strText[i] != '.') return false;
        ++i;
    }
    return nParts == 4;
}

}  // namespace

std::string CheckOptions(const Options& options) {
    if (!IsDottedQuad(options.strAddress)) {
        const std::string& strAddress = options.strAddress;
        const bool bNumeric = strAddress.find_first_not_of("0123456789.") == std::string::npos;
        const bool bIPv6 = strAddress.find(':') != std::string::npos &&
                           strAddress.find_first_not_of("0123456789abcdefABCDEF:.[]") == std::string::npos;
        const bool bName = !strAddress.empty() &&
                           strAddress.find_first_not_of(
                               "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") == std::string::npos;
        if (bNumeric) return "address '" + strAddress + "' is not a dotted-decimal IPv4 address";
        if (bIPv6) return "address '" + strAddress + "' is an IPv6 address: it listens on IPv4 only, e.g. 127.0.0.1";
        if (bName) return "address '" + strAddress + "' is a host name: use an IPv4 address, e.g. 127.0.0.1";
        return "address '" + strAddress + "' is not an IPv4 address: use one such as 127.0.0.1";
    }
    if (options.nVersion < kNoVersion || options.nVersion > 0xFFFF) return "version must be 0..65535 or none";
    if (options.ackMode == AckMode::kEveryNth && options.nAckEvery == 0)
        return "acknowledging every Nth chunk needs N >= 1";
    if (options.nStrayBytes > 65536) return "at most 65536 stray bytes per frame";
    if (options.nRefuseAfterConnections < kNeverRefuse) return "refuse-after must be 0 or more";
    if (!options.strWavPath.empty() && options.strWavPath == options.strJsonPath)
        return "the WAV and JSON files must differ";
    const std::pair<uint32_t, const char*> intervals[] = {{options.nTrickleMs, "trickle interval"},
                                                          {options.nStrayStreamMs, "stray stream interval"},
                                                          {options.nRestartDownMs, "restart down time"},
                                                          {options.nRestartEveryMs, "restart period"}};
    for (const auto& [nMs, szWhat] : intervals) {
        if (nMs > kMaxIntervalMs)
            return std::string(szWhat) + " must be at most " + std::to_string(kMaxIntervalMs) + " ms";
    }
    if (options.bNeverRead && options.nReadBytesPerSecond != 0) return "a projector that never reads has no read rate";
    if (options.bNeverRead && (options.nCloseAfterChunks != 0 || options.nPauseAfterChunks != 0)) {
        return "a projector that never reads gets no chunks to close or pause after";
    }
    if (options.strayStream == StrayStream::kSlow && options.nStrayStreamMs == 0) {
        return "a slow stray stream needs at least 1 ms between its bytes";
    }
    if (options.strayStream != StrayStream::kOff && options.nTrickleMs != 0) {
        return "a stray stream goes between frames; it cannot be combined with trickled frames";
    }
    if (options.strayStream != StrayStream::kOff && options.nVersionDelayMs != 0) {
        return "a stray stream sends no version, so there is no version delay";
    }
    if (options.nRestartCount != 0 && options.nRestartEveryMs == 0) return "a restart count needs a restart period";
    return "";
}

}  // namespace projector
