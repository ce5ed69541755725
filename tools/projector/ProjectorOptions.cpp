#include "projector/ProjectorOptions.h"

#include <cctype>

namespace projector {

namespace {

bool IsDottedQuad(const std::string& strText) {
    int nParts = 0;
    size_t i = 0;
    while (i <= strText.size()) {
        size_t nDigits = 0;
        unsigned nValue = 0;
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
    if (!IsDottedQuad(options.strAddress)) return "address '" + options.strAddress + "' is not a dotted-decimal IPv4 address";
    if (options.nVersion < kNoVersion || options.nVersion > 0xFFFF) return "version must be 0..65535 or none";
    if (options.ackMode == AckMode::EveryNth && options.nAckEvery == 0) return "acknowledging every Nth chunk needs N >= 1";
    if (options.nStrayBytes > 65536) return "at most 65536 stray bytes per frame";
    if (options.nRefuseAfterConnections < kNeverRefuse) return "refuse-after must be 0 or more";
    if (!options.strWavPath.empty() && options.strWavPath == options.strJsonPath) return "the WAV and JSON files must differ";
    return "";
}

}  // namespace projector
