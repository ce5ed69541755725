#pragma once
// Byte layouts of the audio stream messages, shared by the library and the
// projector emulator. Multi-byte integers are big-endian; reserved bytes are zero.
#include <cstddef>
#include <cstdint>

namespace audio_msg {

constexpr uint8_t CHUNK_ACK = 0x10;    // projector -> library, 4-byte payload
constexpr uint8_t AUDIO_CHUNK = 0x12;  // library -> projector, header + 1..65536 audio bytes
constexpr uint8_t SERVER_VER = 0x14;   // projector -> library, 34-byte payload

constexpr size_t kStreamFormatBytes = 44;
constexpr size_t kChunkHeaderBytes = 36;
constexpr size_t kChunkAckPayloadBytes = 4;
constexpr size_t kServerVerPayloadBytes = 34;
constexpr uint32_t kMaxChunkPayloadBytes = 65536;
constexpr uint16_t kFramedChunkVersion = 0x1000;  // from this version on chunks carry prefix and code

constexpr char kCommandPrefix[] = "Velmorin";
constexpr size_t kCommandPrefixBytes = 8;

// Stream-format announcement, written bare (no prefix, no code).
struct StreamFormatPacket {
    uint32_t nSampleRate;
    uint32_t nChannels;
    uint32_t nBitsPerSample;
    uint8_t byMarker;  // always 1
};

struct AudioChunkHeader {
    uint32_t nPayloadLength;
    uint32_t nSequence;
};

void EncodeStreamFormat(const StreamFormatPacket& packet, uint8_t out[kStreamFormatBytes]);
StreamFormatPacket DecodeStreamFormat(const uint8_t in[kStreamFormatBytes]);

void EncodeChunkHeader(const AudioChunkHeader& header, uint8_t out[kChunkHeaderBytes]);
AudioChunkHeader DecodeChunkHeader(const uint8_t in[kChunkHeaderBytes]);

void EncodeChunkAck(uint32_t nSequence, uint8_t out[kChunkAckPayloadBytes]);
uint32_t DecodeChunkAck(const uint8_t* pPayload);

void EncodeServerVer(uint16_t wVersion, uint8_t out[kServerVerPayloadBytes]);
uint16_t DecodeServerVer(const uint8_t* pPayload);

// Big-endian helpers.
void PutU32(uint8_t* p, uint32_t nValue);
uint32_t GetU32(const uint8_t* p);
void PutU16(uint8_t* p, uint16_t nValue);
uint16_t GetU16(const uint8_t* p);

}  // namespace audio_msg
