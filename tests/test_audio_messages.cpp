// Protects the byte layouts of the audio stream messages.
#include <gtest/gtest.h>

#include <vector>

#include "audio_link/AudioMessages.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The encoded bytes are compared with a literal array instead of only being decoded again, because
// an encoder and decoder that shared the same wrong byte order would still agree with each other.
TEST(AudioMessages, StreamFormatAnnouncementLayout) {
    uint8_t out[audio_msg::kStreamFormatBytes];
    audio_msg::EncodeStreamFormat({44100, 2, 16, 1}, out);
    // Three big-endian 32-bit fields, then one marker byte at offset 12: 44100 is 0xAC44, and 16
    // bits is 0x10.
    Bytes expected = {0x00, 0x00, 0xAC, 0x44, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x10, 0x01};
    // The other 31 bytes must be zero. The output array starts uninitialized, so this also shows
    // that the encoder clears the tail.
    expected.resize(44, 0);
    EXPECT_EQ(Bytes(out, out + 44), expected);
    const auto decoded = audio_msg::DecodeStreamFormat(out);
    EXPECT_EQ(decoded.nSampleRate, 44100u);
    EXPECT_EQ(decoded.nChannels, 2u);
    EXPECT_EQ(decoded.nBitsPerSample, 16u);
    EXPECT_EQ(decoded.byMarker, 1);

    // Negative host arguments go out as their 32-bit patterns.
    audio_msg::EncodeStreamFormat({static_cast<uint32_t>(-1), 0, 0, 1}, out);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(AudioMessages, ChunkHeaderLayout) {
    uint8_t out[audio_msg::kChunkHeaderBytes];
    audio_msg::EncodeChunkHeader({22050, 1}, out);
    Bytes expected = {0x00, 0x00, 0x56, 0x22, 0x00, 0x00, 0x00, 0x01};
    // Eight bytes of fields and 28 of zero padding.
    expected.resize(36, 0);
    EXPECT_EQ(Bytes(out, out + 36), expected);
    const auto decoded = audio_msg::DecodeChunkHeader(out);
    EXPECT_EQ(decoded.nPayloadLength, 22050u);
    EXPECT_EQ(decoded.nSequence, 1u);
}

TEST(AudioMessages, IncomingPayloads) {
    // Read big-endian this is 256; a little-endian read would give 65536.
    const uint8_t ack[] = {0x00, 0x00, 0x01, 0x00};
    EXPECT_EQ(audio_msg::DecodeChunkAck(ack), 256u);
    const uint8_t v4096[] = {0x10, 0x00}, v4095[] = {0x0F, 0xFF};
    EXPECT_EQ(audio_msg::DecodeServerVer(v4096), 4096);
    EXPECT_EQ(audio_msg::DecodeServerVer(v4095), 4095);
    // The highest version before 4096 must still count as older than framed chunks.
    EXPECT_LT(audio_msg::DecodeServerVer(v4095), audio_msg::kFramedChunkVersion);
    uint8_t ver[audio_msg::kServerVerPayloadBytes];
    audio_msg::EncodeServerVer(0x1000, ver);
    Bytes expected = {0x10, 0x00};
    expected.resize(34, 0);
    EXPECT_EQ(Bytes(ver, ver + 34), expected);
}

}  // namespace
