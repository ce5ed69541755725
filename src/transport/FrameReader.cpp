// Whole prefixes are found with a Boyer-Moore-Horspool search, which skips
// up to a prefix's length per step, so a flood costs little whatever it
// holds: a near-prefix (the prefix without its last byte, repeated) or the
// prefix's first byte repeated as much as random bytes. Only the last
// prefix-length bytes are tried one by one, for a prefix cut short.
#include "transport/FrameReader.h"

#include <algorithm>
#include <cstring>

void FrameReader::SetPrefixes(const std::string& strPrefix, const std::string& strCustPrefix) {
    m_strPrefix = strPrefix;
    m_strCustPrefix = strCustPrefix;
    m_prefixSearch.emplace(m_strPrefix.begin(), m_strPrefix.end());
    m_custSearch.reset();
    if (!m_strCustPrefix.empty()) m_custSearch.emplace(m_strCustPrefix.begin(), m_strCustPrefix.end());
}

bool FrameReader::BeginsAt(const std::string& strPrefix, const char* pData, size_t nBytes, size_t nAt) {
    const size_t nCompared = std::min(strPrefix.size(), nBytes - nAt);
    return !strPrefix.empty() && std::memcmp(pData + nAt, strPrefix.data(), nCompared) == 0;
}

size_t FrameReader::FirstWhole(const Searcher& search, const char* pData, size_t nBytes) {
    const char* pFound = std::search(pData, pData + nBytes, search);
    return static_cast<size_t>(pFound - pData);
}

FrameReader::Match FrameReader::Find(const char* pData, size_t nBytes) const {
    Match match;
    if (m_strPrefix.empty()) return match;
    size_t nFirst = FirstWhole(*m_prefixSearch, pData, nBytes);
    if (m_custSearch) {
        // Only a custom prefix that begins before the command prefix counts.
        const size_t nBefore = std::min(nBytes, nFirst + m_strCustPrefix.size() - 1);
        nFirst = std::min(nFirst, FirstWhole(*m_custSearch, pData, nBefore));
    }
    // A prefix that begins too near the end to be whole, as far as the bytes go.
    const size_t nLongest = std::max(m_strPrefix.size(), m_strCustPrefix.size());
    for (size_t nAt = nBytes > nLongest ? nBytes - nLongest + 1 : 0; nAt < nFirst; ++nAt) {
        if (BeginsAt(m_strPrefix, pData, nBytes, nAt) || BeginsAt(m_strCustPrefix, pData, nBytes, nAt)) {
            nFirst = nAt;
            break;
        }
    }
    match.nStray = nFirst;
    if (nFirst == nBytes || nBytes - nFirst < m_strPrefix.size()) return match;
    // A run that the command prefix does not match is the custom one.
    match.start = std::memcmp(pData + nFirst, m_strPrefix.data(), m_strPrefix.size()) == 0 ? Start::kPrefix
                                                                                           : Start::kCustomPrefix;
    return match;
}
