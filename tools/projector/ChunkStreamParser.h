#pragma once
// Splits the incoming bytes of one connection into the stream-format announcement
// and chunk messages in any of the four forms. Bytes that begin no valid message
// are skipped and reported, so the parser finds the next message after garbage.
// Its buffer has a fixed size: it never holds more than two of the largest messages.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio_link/AudioMessages.h"
#include "projector/ChunkForm.h"

namespace projector {

struct ParsedItem {
    enum class Kind {
        kAnnouncement,  // the first 44 bytes of the connection: format, pRaw
        kChunk,         // one chunk message: form, header, pAudio (header.nPayloadLength bytes)
        kSkipped,       // nSkipped bytes that began no message
        kMalformed,     // a message start (prefix, code or header at a message boundary) that is not valid: strText
    };
    Kind kind = Kind::kSkipped;
    audio_msg::StreamFormatPacket format{};
    const uint8_t* pRaw = nullptr;
    ChunkForm form = ChunkForm::kBare;
    audio_msg::AudioChunkHeader header{};
    const uint8_t* pAudio = nullptr;
    size_t nSkipped = 0;
    std::string strText;
};

class ChunkStreamParser {
public:
    // Prefix, code, header and the largest payload.
    static constexpr size_t kMaxMessageBytes =
        audio_msg::kCommandPrefixBytes + 1 + audio_msg::kChunkHeaderBytes + audio_msg::kMaxChunkPayloadBytes;

    ChunkStreamParser();

    // Where the next received bytes go; never empty. Invalidates earlier items.
    uint8_t* FreeSpace();
    size_t FreeBytes() const;
    void Commit(size_t nBytes);

    // The next complete item, or false when more bytes are needed. The pointers
    // of an item stay valid until the next call of any operation.
    bool Next(ParsedItem& item);

    // Bytes held that do not yet form a complete item.
    size_t BufferedBytes() const { return m_nEnd - m_nStart; }
    bool AnnouncementSeen() const { return m_bAnnounced; }

private:
    enum class Verdict { kComplete, kNeedMore, kSkip, kMalformed };
    Verdict Examine(ParsedItem& item, size_t& nFrameBytes) const;
    bool TakeSkipped(ParsedItem& item);

    std::vector<uint8_t> m_vecBuffer;
    size_t m_nStart = 0;
    size_t m_nEnd = 0;
    bool m_bAnnounced = false;
    bool m_bResync = false;  // skipping garbage: only a valid message ends it, nothing is reported as malformed
    size_t m_nSkipped = 0;   // skipped bytes not yet reported
};

}  // namespace projector
