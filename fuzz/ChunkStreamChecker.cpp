/*
 * Replays the parser's items against the raw stream, holding a second, independent reading of the
 * chunk format. After each commit Drain pulls items until none is left and passes each to Check,
 * which compares it with the bytes at m_nConsumed and then advances that position. Chunks and
 * skips are both judged by ValidMessageAt, so a message can be neither invented nor lost. CheckEnd
 * belongs after the last Drain.
 */
#include "ChunkStreamChecker.h"

#include <cstring>

#include "FuzzCheck.h"
#include "audio_link/AudioMessages.h"

using projector::ChunkForm;
using projector::ChunkStreamParser;
using projector::ParsedItem;

namespace {

constexpr size_t kPrefixBytes = audio_msg::kCommandPrefixBytes;
constexpr size_t kHeaderBytes = audio_msg::kChunkHeaderBytes;
constexpr size_t kReservedOffset = 8;

bool AllZero(const uint8_t* p, size_t nBytes) {
    for (size_t i = 0; i < nBytes; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

}  // namespace

size_t ChunkStreamChecker::ValidMessageAt(size_t nAt, size_t nEnd) const {
    // nEnd must not be below nAt: the difference is unsigned and would wrap to a huge count of
    // available bytes.
    const uint8_t* p = m_pStream + nAt;
    const size_t nAvailable = nEnd - nAt;
    size_t nOffset = 0;
    if (nAvailable >= kPrefixBytes && std::memcmp(p, audio_msg::kCommandPrefix, kPrefixBytes) == 0)
        nOffset = kPrefixBytes;
    // A bare header whose first byte equals the code is read as the code form, so the order of
    // these tests decides between forms.
    if (nOffset < nAvailable && p[nOffset] == audio_msg::AUDIO_CHUNK) ++nOffset;
    if (nAvailable < nOffset + kHeaderBytes) return 0;
    const uint32_t nLength = audio_msg::GetU32(p + nOffset);
    // The bound comes before the sum below, which therefore stays small whatever the stream
    // claims.
    if (nLength < 1 || nLength > audio_msg::kMaxChunkPayloadBytes) return 0;
    if (!AllZero(p + nOffset + kReservedOffset, kHeaderBytes - kReservedOffset)) return 0;
    // For a code-only message with 2 audio bytes this is 1 + kHeaderBytes + 2; with one byte fewer
    // available the result is 0.
    const size_t nTotal = nOffset + kHeaderBytes + nLength;
    return nAvailable >= nTotal ? nTotal : 0;
}

void ChunkStreamChecker::Drain(ChunkStreamParser& parser, size_t nCommitted) {
    ParsedItem item;
    while (parser.Next(item)) Check(item, nCommitted);
    // Bytes taken in are either covered by an item or still buffered, so a byte dropped silently
    // or counted twice breaks the sum.
    FUZZ_CHECK(m_nConsumed + parser.BufferedBytes() == nCommitted, "the items account for every byte taken in");
    FUZZ_CHECK(parser.AnnouncementSeen() == m_bAnnounced, "the announcement is reported");
}

void ChunkStreamChecker::Check(const ParsedItem& item, size_t nCommitted) {
    switch (item.kind) {
        case ParsedItem::Kind::kAnnouncement: {
            FUZZ_CHECK(!m_bAnnounced && m_nConsumed == 0, "one announcement, first");
            FUZZ_CHECK(std::memcmp(item.pRaw, m_pStream, audio_msg::kStreamFormatBytes) == 0,
                       "the announcement is the first 44 bytes");
            const audio_msg::StreamFormatPacket format = audio_msg::DecodeStreamFormat(m_pStream);
            FUZZ_CHECK(item.format.nSampleRate == format.nSampleRate && item.format.nChannels == format.nChannels &&
                           item.format.nBitsPerSample == format.nBitsPerSample &&
                           item.format.byMarker == format.byMarker,
                       "the announced format is decoded");
            m_bAnnounced = true;
            m_nConsumed += audio_msg::kStreamFormatBytes;
            return;
        }
        case ParsedItem::Kind::kChunk: {
            FUZZ_CHECK(m_bAnnounced, "chunks only after the announcement");
            const uint8_t* p = m_pStream + m_nConsumed;
            const bool bPrefix = projector::ChunkFormHasPrefix(item.form);
            const bool bCode = item.form == ChunkForm::kPrefixCode || item.form == ChunkForm::kCodeOnly;
            const size_t nOffset = (bPrefix ? kPrefixBytes : 0) + (bCode ? 1 : 0);
            const size_t nTotal = ValidMessageAt(m_nConsumed, nCommitted);
            // ValidMessageAt's 0 can never match, as the right side is at least kHeaderBytes.
            FUZZ_CHECK(nTotal == nOffset + kHeaderBytes + item.header.nPayloadLength,
                       "a chunk is the valid message where it stands");
            FUZZ_CHECK(!bPrefix || std::memcmp(p, audio_msg::kCommandPrefix, kPrefixBytes) == 0, "the prefix form");
            // In both code forms the code is the last byte before the header; bCode makes nOffset
            // at least 1, so the index cannot wrap.
            FUZZ_CHECK(!bCode || p[nOffset - 1] == audio_msg::AUDIO_CHUNK, "the code form");
            const audio_msg::AudioChunkHeader header = audio_msg::DecodeChunkHeader(p + nOffset);
            FUZZ_CHECK(item.header.nPayloadLength == header.nPayloadLength && item.header.nSequence == header.nSequence,
                       "the header is decoded");
            FUZZ_CHECK(std::memcmp(item.pAudio, p + nOffset + kHeaderBytes, item.header.nPayloadLength) == 0,
                       "the audio is the bytes behind the header");
            m_nConsumed += nTotal;
            return;
        }
        case ParsedItem::Kind::kSkipped: {
            FUZZ_CHECK(m_bAnnounced, "nothing is skipped before the announcement");
            FUZZ_CHECK(item.nSkipped >= 1, "a skip covers at least one byte");
            FUZZ_CHECK(m_nConsumed + item.nSkipped <= nCommitted, "only bytes taken in are skipped");
            for (size_t i = 0; i < item.nSkipped; ++i) {
                // Judged by the bytes committed so far: a message still incomplete at this moment
                // gives 0, even if later pieces would complete it.
                FUZZ_CHECK(ValidMessageAt(m_nConsumed + i, nCommitted) == 0, "no skipped byte begins a valid message");
            }
            m_nConsumed += item.nSkipped;
            return;
        }
        // Reports a reason but consumes nothing, so m_nConsumed stays; bytes the parser drops for
        // it must also come as a skip, or Drain's sum fails.
        case ParsedItem::Kind::kMalformed:
            FUZZ_CHECK(m_bAnnounced, "nothing is malformed before the announcement");
            FUZZ_CHECK(!item.strText.empty(), "a malformed start says why");
            return;
    }
    // Each case above returns, so only an unknown kind gets here.
    FUZZ_CHECK(false, "a known item kind");
}

void ChunkStreamChecker::CheckEnd(const ChunkStreamParser& parser) const {
    const size_t nLimit = m_bAnnounced ? ChunkStreamParser::kMaxMessageBytes : audio_msg::kStreamFormatBytes;
    // The limit itself is excluded: before the announcement at most 43 bytes may be held, since 44
    // would complete it.
    FUZZ_CHECK(parser.BufferedBytes() < nLimit, "only an unfinished message is held");
}
