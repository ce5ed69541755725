// Each candidate position is found with memchr for a prefix's first byte, so
// a flood costs a scan of its bytes whatever it holds; a near-prefix (the
// prefix without its last byte, repeated) is compared once per repetition.
#include "transport/FrameReader.h"

#include <algorithm>
#include <cstring>

void FrameReader::SetPrefixes(const std::string& strPrefix, const std::string& strCustPrefix) {
    m_strPrefix = strPrefix;
    m_strCustPrefix = strCustPrefix;
}

bool FrameReader::BeginsAt(const std::string& strPrefix, const char* pData, size_t nBytes, size_t nAt) {
    const size_t nCompared = std::min(strPrefix.size(), nBytes - nAt);
    return !strPrefix.empty() && std::memcmp(pData + nAt, strPrefix.data(), nCompared) == 0;
}

size_t FrameReader::NextOf(char chFirst, const char* pData, size_t nBytes, size_t nAt) {
    if (nAt >= nBytes) return nBytes;
    const void* pFound = std::memchr(pData + nAt, chFirst, nBytes - nAt);
    return pFound == nullptr ? nBytes : static_cast<size_t>(static_cast<const char*>(pFound) - pData);
}

FrameReader::Match FrameReader::Find(const char* pData, size_t nBytes) const {
    Match match;
    if (m_strPrefix.empty()) return match;
    const bool bCust = !m_strCustPrefix.empty();
    const size_t nPrefix = m_strPrefix.size();
    // The next place each prefix's first byte occurs; each is looked up again
    // only once the scan has passed it.
    size_t nNextPrefix = NextOf(m_strPrefix[0], pData, nBytes, 0);
    size_t nNextCust = bCust ? NextOf(m_strCustPrefix[0], pData, nBytes, 0) : nBytes;
    while (true) {
        const size_t nAt = std::min(nNextPrefix, nNextCust);
        if (nAt >= nBytes) {
            match.nStray = nBytes;
            return match;
        }
        const bool bPrefix = nAt == nNextPrefix && BeginsAt(m_strPrefix, pData, nBytes, nAt);
        const bool bCustHere = !bPrefix && bCust && nAt == nNextCust && BeginsAt(m_strCustPrefix, pData, nBytes, nAt);
        if (bPrefix || bCustHere) {
            match.nStray = nAt;
            if (nBytes - nAt < nPrefix) {
                match.start = Start::kNeedData;
            } else {
                // A run that the command prefix does not match is the custom one.
                match.start =
                    std::memcmp(pData + nAt, m_strPrefix.data(), nPrefix) == 0 ? Start::kPrefix : Start::kCustomPrefix;
            }
            return match;
        }
        if (nNextPrefix == nAt) nNextPrefix = NextOf(m_strPrefix[0], pData, nBytes, nAt + 1);
        if (nNextCust == nAt) nNextCust = NextOf(m_strCustPrefix[0], pData, nBytes, nAt + 1);
    }
}
