#pragma once
// The sizes of the pieces in which a fuzz target hands a stream over, as
// receives would: fixed or varying, up to a limit, chosen by one input byte.
//   bits 0-2  the limit: 1, 3, 44, 45, 1500, 4096, 65536 or 200000 bytes
//   bit 3     sizes vary between 1 and the limit (a generator seeded by the byte)
#include <cstddef>
#include <cstdint>

class PieceSizes {
public:
    explicit PieceSizes(uint8_t bySelector);

    // The next size, at least 1.
    size_t Next();

private:
    size_t m_nLimit;
    bool m_bVarying;
    uint32_t m_nState;
};
