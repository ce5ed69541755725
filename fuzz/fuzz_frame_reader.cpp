// Fuzzes the frame reader on its own, bytes in: the input, after two bytes
// choosing the prefixes and the piece size, arrives in pieces in a buffer
// that is compacted as a receive buffer is. Each frame start the reader finds
// is checked against a plain scan that tries every position, and a frame's
// prefix and code are consumed as the receive thread consumes them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "transport/FrameReader.h"

namespace {

const std::string kPrefix = "Velmorin";

// Every position in turn: a prefix that begins there, as far as the bytes go.
FrameReader::Match PlainScan(const std::string& strPrefix, const std::string& strCust, const char* pData,
                             size_t nBytes) {
    FrameReader::Match match;
    const auto BeginsAt = [&](const std::string& strCandidate, size_t nAt) {
        if (strCandidate.empty()) return false;
        for (size_t i = 0; i < strCandidate.size() && nAt + i < nBytes; ++i) {
            if (pData[nAt + i] != strCandidate[i]) return false;
        }
        return true;
    };
    for (size_t nAt = 0; nAt < nBytes; ++nAt) {
        if (!BeginsAt(strPrefix, nAt) && !BeginsAt(strCust, nAt)) continue;
        match.nStray = nAt;
        if (nBytes - nAt < strPrefix.size()) return match;
        match.start = std::equal(strPrefix.begin(), strPrefix.end(), pData + nAt) ? FrameReader::Start::kPrefix
                                                                                  : FrameReader::Start::kCustomPrefix;
        return match;
    }
    match.nStray = nBytes;
    return match;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize < 2) return 0;
    // Mode: bit 0 a custom prefix, bit 1 it shares the first byte, bits 2-3
    // the prefix's length cut (8, 7, 2 or 1 bytes).
    const uint8_t byMode = pData[0];
    const size_t nPiece = 1 + pData[1] % 97;
    const std::string strPrefix = kPrefix.substr(0, std::string::size_type{8} >> ((byMode >> 2) & 3));
    std::string strCust;
    if ((byMode & 1) != 0) strCust = ((byMode & 2) != 0 ? "VELMORIN" : "xELMORIN");
    strCust.resize(strCust.empty() ? 0 : strPrefix.size());
    FrameReader reader;
    reader.SetPrefixes(strPrefix, strCust);
    FUZZ_CHECK(reader.PrefixBytes() == strPrefix.size(), "the reader keeps the prefix");

    const char* pInput = reinterpret_cast<const char*>(pData + 2);
    const size_t nInput = nSize - 2;
    constexpr size_t kCapacity = 256;
    char buffer[kCapacity];
    size_t nHead = 0, nTail = 0, nFed = 0;
    while (nFed < nInput) {
        // Takes in a piece, moving the unread bytes to the front when the room runs out.
        const size_t nTake = std::min(nPiece, nInput - nFed);
        if (kCapacity - nTail < nTake) {
            std::memmove(buffer, buffer + nHead, nTail - nHead);
            nTail -= nHead;
            nHead = 0;
        }
        const size_t nCopied = std::min(nTake, kCapacity - nTail);
        FUZZ_CHECK(nCopied > 0, "a partial prefix never fills the buffer");
        std::memcpy(buffer + nTail, pInput + nFed, nCopied);
        nTail += nCopied;
        nFed += nCopied;
        // Every frame in what is there now.
        for (;;) {
            const FrameReader::Match match = reader.Find(buffer + nHead, nTail - nHead);
            const FrameReader::Match plain = PlainScan(strPrefix, strCust, buffer + nHead, nTail - nHead);
            FUZZ_CHECK(match.nStray == plain.nStray && match.start == plain.start,
                       "the reader finds the frame start a plain scan finds");
            FUZZ_CHECK(match.nStray <= nTail - nHead, "the stray run lies within the bytes");
            nHead += match.nStray;
            if (match.start == FrameReader::Start::kNeedData) break;
            FUZZ_CHECK(nTail - nHead >= strPrefix.size(), "a frame start has its whole prefix");
            // The prefix, then the code byte when it is there.
            nHead += std::min(strPrefix.size() + 1, nTail - nHead);
        }
        FUZZ_CHECK(nTail - nHead < strPrefix.size(), "only a possible prefix start is left unread");
        if (nHead == nTail) nHead = nTail = 0;
    }
    return 0;
}
