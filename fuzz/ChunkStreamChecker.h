#pragma once
// Checks what a ChunkStreamParser makes of a stream against the stream
// itself: the announcement is its first 44 bytes, every chunk is a valid
// message of the bytes where it stands (form, header, audio), the items
// account for every byte taken in, and no skipped byte begins a complete
// valid message. Aborts (FUZZ_CHECK) on the first difference.
#include <cstddef>
#include <cstdint>

#include "projector/ChunkStreamParser.h"

class ChunkStreamChecker {
public:
    explicit ChunkStreamChecker(const uint8_t* pStream) : m_pStream(pStream) {}

    // Takes out every complete item after the parser got bytes up to nCommitted.
    void Drain(projector::ChunkStreamParser& parser, size_t nCommitted);
    // After the last bytes: what is held can only be the start of a message.
    void CheckEnd(const projector::ChunkStreamParser& parser) const;

    // The length of the complete, valid chunk message (any form) that begins at
    // nAt, with bytes up to nEnd available; 0 when none does.
    size_t ValidMessageAt(size_t nAt, size_t nEnd) const;

private:
    void Check(const projector::ParsedItem& item, size_t nCommitted);

    const uint8_t* m_pStream;
    size_t m_nConsumed = 0;  // stream bytes the items so far account for
    bool m_bAnnounced = false;
};
