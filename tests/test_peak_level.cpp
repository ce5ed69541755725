// Protects the peak level a status reports for the last captured buffer: each sample width, silence as 0 only.
#include <gtest/gtest.h>

#include <string>

#include "api/PeakLevel.h"

namespace {

// Samples are little-endian, and the result is the largest magnitude, of either sign, in
// millionths of full scale: 0x4000 is 16384, and 16384 / 32768 gives 500000.
TEST(PeakLevel, FullScaleInMillionthsAndSilenceAlone) {
    struct Case {
        const char* szName;
        std::string strBytes;
        int32_t nBits;
        uint32_t nPeak;
    };
    // The explicit lengths are needed because a zero byte would end a C string early. The 16-bit
    // least step is 1000000 / 32768 = 30.5, expected as 30; the 24-bit one is about 0.12, yet
    // expected as 1, since 0 is kept for silence.
    const Case cases[] = {
        {"16-bit silence", std::string(8, '\0'), 16, 0},
        {"16-bit full negative", std::string("\x00\x00\x00\x80", 4), 16, 1000000},
        {"16-bit half", std::string("\x00\x40\x00\x00", 4), 16, 500000},
        {"16-bit least step is sound", std::string("\x00\x00\x01\x00", 4), 16, 30},
        {"8-bit silence centres on 128", std::string(4, '\x80'), 8, 0},
        {"8-bit full", std::string("\x80\x00", 2), 8, 1000000},
        {"24-bit least step", std::string("\x01\x00\x00", 3), 24, 1},
        {"24-bit half negative", std::string("\x00\x00\xC0", 3), 24, 500000},
        {"32-bit quarter", std::string("\x00\x00\x00\x20", 4), 32, 250000},
        {"odd width, any byte", std::string("\x00\x00\x02", 3), 12, 1},
        {"odd width, zeros", std::string(3, '\0'), 12, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PeakLevel(c.strBytes.data(), static_cast<uint32_t>(c.strBytes.size()), c.nBits), c.nPeak) << c.szName;
    }
}

}  // namespace
