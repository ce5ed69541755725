#pragma once
// How much a slow-reading projector may read: a budget that grows by the read
// rate every millisecond and holds at most one second's worth, so an idle
// spell is not made up for by a burst.
#include <cstddef>
#include <cstdint>

namespace projector {

class ReadPacer {
public:
    // Bytes per second; 0: no limit.
    explicit ReadPacer(uint32_t nBytesPerSecond) : m_nRate(nBytesPerSecond) {}

    void Begin(uint32_t nNowMs);
    // Bytes that may be read now; SIZE_MAX without a limit.
    size_t Allowance(uint32_t nNowMs);
    void Took(size_t nBytes);
    // Milliseconds until the next read is worth making (a fiftieth of the
    // rate, at least one byte), 0 when it is now.
    uint32_t MsUntilNextRead(uint32_t nNowMs);

private:
    void Refill(uint32_t nNowMs);
    uint64_t QuantumMilli() const;

    const uint32_t m_nRate;
    uint64_t m_nCreditMilli = 0;  // budget in thousandths of a byte
    uint32_t m_nLastMs = 0;
};

}  // namespace projector
