// Fuzzes the projector emulator's chunk stream parser: the announcement, the
// four chunk forms, malformed starts and garbage, with the stream cut into
// pieces the way receives hand it over and the buffer moved to make room.
// Input: one byte choosing the piece sizes (PieceSizes), then the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ChunkStreamChecker.h"
#include "FuzzCheck.h"
#include "PieceSizes.h"
#include "projector/ChunkStreamParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize == 0) return 0;
    PieceSizes pieces(pData[0]);
    const uint8_t* pStream = pData + 1;
    const size_t nStream = nSize - 1;

    projector::ChunkStreamParser parser;
    ChunkStreamChecker checker(pStream);
    size_t nCommitted = 0;
    while (nCommitted < nStream) {
        uint8_t* pFree = parser.FreeSpace();  // first: it may make room
        FUZZ_CHECK(parser.FreeBytes() > 0, "the parser always has room");
        const size_t nPiece = std::min({pieces.Next(), parser.FreeBytes(), nStream - nCommitted});
        std::memcpy(pFree, pStream + nCommitted, nPiece);
        parser.Commit(nPiece);
        nCommitted += nPiece;
        checker.Drain(parser, nCommitted);
    }
    checker.CheckEnd(parser);
    return 0;
}
