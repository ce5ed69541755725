/*
 * Meters reads with a credit kept in thousandths of a byte. Begin grants the first quantum,
 * Allowance and MsUntilNextRead add the credit earned since the last call, and Took spends what
 * was read.
 */
#include "projector/ReadPacer.h"

#include <algorithm>
#include <cstdint>

namespace projector {

void ReadPacer::Begin(uint32_t nNowMs) {
    m_nLastMs = nNowMs;
    m_nCreditMilli = QuantumMilli();  // the first read need not wait
}

void ReadPacer::Refill(uint32_t nNowMs) {
    // Unsigned subtraction stays right when the millisecond clock wraps past zero.
    const uint32_t nElapsed = nNowMs - m_nLastMs;
    m_nLastMs = nNowMs;
    // Rate bytes per second are rate thousandths of a byte per millisecond.
    const uint64_t nCap = static_cast<uint64_t>(m_nRate) * 1000;
    m_nCreditMilli = std::min(nCap, m_nCreditMilli + static_cast<uint64_t>(m_nRate) * nElapsed);
}

// Rate 1000 gives 20 bytes; rates below 50 give one byte.
uint64_t ReadPacer::QuantumMilli() const { return std::max<uint64_t>(1, m_nRate / 50) * 1000; }

size_t ReadPacer::Allowance(uint32_t nNowMs) {
    if (m_nRate == 0) return SIZE_MAX;
    Refill(nNowMs);
    return static_cast<size_t>(m_nCreditMilli / 1000);
}

void ReadPacer::Took(size_t nBytes) {
    if (m_nRate == 0) return;
    const uint64_t nMilli = static_cast<uint64_t>(nBytes) * 1000;
    m_nCreditMilli = nMilli >= m_nCreditMilli ? 0 : m_nCreditMilli - nMilli;
}

uint32_t ReadPacer::MsUntilNextRead(uint32_t nNowMs) {
    if (m_nRate == 0) return 0;
    Refill(nNowMs);
    const uint64_t nQuantum = QuantumMilli();
    if (m_nCreditMilli >= nQuantum) return 0;
    // Rounds up so the wait is never short: rate 30 with no credit gives (1000 + 29) / 30 = 34 ms.
    return static_cast<uint32_t>((nQuantum - m_nCreditMilli + m_nRate - 1) / m_nRate);
}

}  // namespace projector
