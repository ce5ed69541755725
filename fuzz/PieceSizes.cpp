#include "PieceSizes.h"

namespace {

constexpr size_t kLimits[8] = {1, 3, 44, 45, 1500, 4096, 65536, 200000};

}  // namespace

PieceSizes::PieceSizes(uint8_t bySelector)
    : m_nLimit(kLimits[bySelector & 0x07]), m_bVarying((bySelector & 0x08) != 0), m_nState(bySelector | 0x100u) {}

size_t PieceSizes::Next() {
    if (!m_bVarying) return m_nLimit;
    // xorshift32: cheap, and the same sizes for the same byte.
    m_nState ^= m_nState << 13;
    m_nState ^= m_nState >> 17;
    m_nState ^= m_nState << 5;
    return 1 + m_nState % m_nLimit;
}
