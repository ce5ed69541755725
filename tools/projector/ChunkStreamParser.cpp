/*
 * Cuts a byte stream held in one buffer into ParsedItem values whose pointers lead into that
 * buffer. The caller asks for FreeSpace, then FreeBytes, stores what it received, calls Commit,
 * and calls Next until it returns false. Unread bytes lie from m_nStart to m_nEnd: Commit moves
 * the end, Next the start. Next has Examine judge the bytes at m_nStart and acts on the verdict,
 * moving one byte at a time through garbage.
 */
#include "projector/ChunkStreamParser.h"

#include <cstring>

namespace projector {

namespace {

constexpr size_t kCapacity = 2 * ChunkStreamParser::kMaxMessageBytes;
constexpr size_t kPrefixBytes = audio_msg::kCommandPrefixBytes;
constexpr size_t kHeaderBytes = audio_msg::kChunkHeaderBytes;
// Header bytes 8..35 are reserved and always zero.
constexpr size_t kReservedOffset = 8;

// Looks only at the bytes that have arrived, so true for a partial header means not yet disproved;
// with 8 bytes or fewer it is always true.
bool ReservedZero(const uint8_t* pHeader, size_t nAvailable) {
    for (size_t i = kReservedOffset; i < nAvailable && i < kHeaderBytes; ++i) {
        if (pHeader[i] != 0) return false;
    }
    return true;
}

std::string Hex(uint8_t byValue) {
    static const char kDigits[] = "0123456789ABCDEF";
    return std::string("0x") + kDigits[byValue >> 4] + kDigits[byValue & 0x0F];
}

}  // namespace

ChunkStreamParser::ChunkStreamParser() : m_vecBuffer(kCapacity) {}

// Moves the unread bytes to the front only when the tail is short, which spares a copy on most
// calls. Room for a whole message depends on Next having been drained: what is left is then less
// than one message. FreeBytes must be read after this call, since the move changes it.
uint8_t* ChunkStreamParser::FreeSpace() {
    // Keep room for a whole message behind the unfinished one.
    if (m_nStart > 0 && kCapacity - m_nEnd < kMaxMessageBytes) {
        std::memmove(m_vecBuffer.data(), m_vecBuffer.data() + m_nStart, m_nEnd - m_nStart);
        m_nEnd -= m_nStart;
        m_nStart = 0;
    }
    return m_vecBuffer.data() + m_nEnd;
}

size_t ChunkStreamParser::FreeBytes() const { return kCapacity - m_nEnd; }

void ChunkStreamParser::Commit(size_t nBytes) { m_nEnd += (nBytes <= FreeBytes()) ? nBytes : FreeBytes(); }

bool ChunkStreamParser::TakeSkipped(ParsedItem& item) {
    if (m_nSkipped == 0) return false;
    item = ParsedItem();
    item.kind = ParsedItem::Kind::kSkipped;
    item.nSkipped = m_nSkipped;
    m_nSkipped = 0;
    return true;
}

bool ChunkStreamParser::Next(ParsedItem& item) {
    if (!m_bAnnounced) {
        if (m_nEnd - m_nStart < audio_msg::kStreamFormatBytes) return false;
        item = ParsedItem();
        item.kind = ParsedItem::Kind::kAnnouncement;
        item.pRaw = m_vecBuffer.data() + m_nStart;
        item.format = audio_msg::DecodeStreamFormat(item.pRaw);
        m_nStart += audio_msg::kStreamFormatBytes;
        m_bAnnounced = true;
        return true;
    }
    for (;;) {
        if (m_nStart == m_nEnd) return TakeSkipped(item);
        ParsedItem found;
        size_t nFrameBytes = 0;
        switch (Examine(found, nFrameBytes)) {
            case Verdict::kNeedMore:
                // Pending skipped bytes are reported now, not held until more input comes, so one
                // run of garbage can appear as several kSkipped items.
                return TakeSkipped(item);
            case Verdict::kComplete:
                // Report the garbage in front of a message before the message itself.
                if (TakeSkipped(item)) return true;
                // If skipped bytes were reported first, m_nStart did not move, so the next call
                // examines the same message again and gets here.
                item = found;
                m_nStart += nFrameBytes;
                m_bResync = false;
                return true;
            case Verdict::kMalformed:
                // Reported once; the bytes are then searched for the next message.
                item = found;
                // While this is set, Examine gives no kMalformed, so m_nSkipped is 0 whenever this
                // case is entered. The byte stepped over here is counted in the next kSkipped
                // item.
                m_bResync = true;
                ++m_nStart;
                ++m_nSkipped;
                return true;
            case Verdict::kSkip:
                m_bResync = true;
                ++m_nStart;
                ++m_nSkipped;
                break;
        }
    }
}

// Judges the message at m_nStart without moving it. At least one byte must be there, which Next
// checks first. nFrameBytes is set only for kComplete.
ChunkStreamParser::Verdict ChunkStreamParser::Examine(ParsedItem& item, size_t& nFrameBytes) const {
    const uint8_t* p = m_vecBuffer.data() + m_nStart;
    const size_t nAvailable = m_nEnd - m_nStart;
    size_t nOffset = 0;
    bool bPrefix = false;
    bool bCode = false;

    if (p[0] == static_cast<uint8_t>(audio_msg::kCommandPrefix[0])) {
        // Compares as much of the prefix as has arrived: "Vel" waits for more, while "Vex" is
        // skipped at once.
        const size_t nCompare = nAvailable < kPrefixBytes ? nAvailable : kPrefixBytes;
        if (std::memcmp(p, audio_msg::kCommandPrefix, nCompare) != 0) return Verdict::kSkip;
        if (nAvailable < kPrefixBytes) return Verdict::kNeedMore;
        bPrefix = true;
        nOffset = kPrefixBytes;
    }
    if (nOffset >= nAvailable) return Verdict::kNeedMore;
    if (p[nOffset] == audio_msg::AUDIO_CHUNK) {
        bCode = true;
        ++nOffset;
        if (nOffset >= nAvailable) return Verdict::kNeedMore;
    }
    const bool bMarked = bPrefix || bCode;
    // A header starts with 0x00: the payload length is at most 65536.
    if (p[nOffset] != 0) {
        // Without a prefix or code this is plain garbage. At a message boundary a marked start is
        // reported instead, for example "command prefix followed by 0x41".
        if (!bMarked || m_bResync) return Verdict::kSkip;
        item.kind = ParsedItem::Kind::kMalformed;
        item.strText = std::string(bCode ? "chunk code" : "command prefix") + " followed by " + Hex(p[nOffset]) +
                       ", which begins no chunk header";
        return Verdict::kMalformed;
    }
    const uint8_t* pHeader = p + nOffset;
    const size_t nHeaderAvailable = nAvailable - nOffset;
    // While resynchronising, reject impossible headers as soon as their bytes show it.
    if (m_bResync && !ReservedZero(pHeader, nHeaderAvailable)) return Verdict::kSkip;
    if (nHeaderAvailable < kHeaderBytes) return Verdict::kNeedMore;

    const audio_msg::AudioChunkHeader header = audio_msg::DecodeChunkHeader(pHeader);
    // This bound also keeps nTotal within kMaxMessageBytes. A larger length could ask for more
    // bytes than the buffer can hold, and the parser would wait without end.
    const bool bLengthOk = header.nPayloadLength >= 1 && header.nPayloadLength <= audio_msg::kMaxChunkPayloadBytes;
    const bool bReservedOk = ReservedZero(pHeader, kHeaderBytes);
    if (!bLengthOk || !bReservedOk) {
        // Zero bytes (silence) in garbage look like headers of length 0; only a
        // message boundary makes a bad header worth a report.
        if (m_bResync || (!bMarked && !bReservedOk)) return Verdict::kSkip;
        item.kind = ParsedItem::Kind::kMalformed;
        item.strText = !bLengthOk ? "chunk header with payload length " + std::to_string(header.nPayloadLength) +
                                        " (sequence " + std::to_string(header.nSequence) + "), allowed 1..65536"
                                  : "chunk header with non-zero reserved bytes (sequence " +
                                        std::to_string(header.nSequence) + ")";
        return Verdict::kMalformed;
    }
    // A bare chunk with a 36-byte header and 1000 bytes of audio takes 1036 bytes, and 1037 with
    // the code in front. Nothing is consumed until all of them are here.
    const size_t nTotal = nOffset + kHeaderBytes + header.nPayloadLength;
    if (nAvailable < nTotal) return Verdict::kNeedMore;

    item.kind = ParsedItem::Kind::kChunk;
    item.form = bPrefix ? (bCode ? ChunkForm::kPrefixCode : ChunkForm::kPrefixOnly)
                        : (bCode ? ChunkForm::kCodeOnly : ChunkForm::kBare);
    item.header = header;
    item.pAudio = pHeader + kHeaderBytes;
    nFrameBytes = nTotal;
    return Verdict::kComplete;
}

}  // namespace projector
