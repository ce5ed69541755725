#pragma once
// The sample layouts of interleaved integer PCM by bit depth, as the stream
// format announces them: 8 bits unsigned, 16, 24 (three bytes) and 32 bits
// signed little-endian. A system's own format value comes from a table in
// this order, so capture and playback on every system agree on one mapping.
#include <cstdint>

namespace pcm_sample {

// The depths in table order.
inline constexpr uint32_t kBits[4] = {8, 16, 24, 32};

// The entry of the table for nBits; false for a depth that is none of them.
template <typename Format>
bool ForBits(uint32_t nBits, const Format (&table)[4], Format& format) {
    for (int i = 0; i < 4; ++i) {
        if (kBits[i] == nBits) {
            format = table[i];
            return true;
        }
    }
    return false;
}

}  // namespace pcm_sample
