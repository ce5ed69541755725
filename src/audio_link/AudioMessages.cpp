/*
 * Moves each field through explicit shifts, so the wire bytes depend neither on the host's byte
 * order nor on struct padding. Encoder and decoder of a message share the same fixed offsets and
 * must change together. No length is passed in, so the caller's buffer must already have the
 * message's full size.
 */
#include "audio_link/AudioMessages.h"

#include <cstring>

namespace audio_msg {

// Most significant byte first: 44100 is 0x0000AC44 and is stored as 00 00 AC 44.
void PutU32(uint8_t* p, uint32_t nValue) {
    p[0] = static_cast<uint8_t>(nValue >> 24);
    p[1] = static_cast<uint8_t>(nValue >> 16);
    p[2] = static_cast<uint8_t>(nValue >> 8);
    p[3] = static_cast<uint8_t>(nValue);
}

uint32_t GetU32(const uint8_t* p) {
    // Widened before shifting, because a byte promotes to signed int, where 0x80 << 24 does not
    // fit.
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

void PutU16(uint8_t* p, uint16_t nValue) {
    p[0] = static_cast<uint8_t>(nValue >> 8);
    p[1] = static_cast<uint8_t>(nValue);
}

uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void EncodeStreamFormat(const StreamFormatPacket& packet, uint8_t out[kStreamFormatBytes]) {
    // Bytes 13 to 43 belong to no field; clearing them keeps stale memory off the wire.
    std::memset(out, 0, kStreamFormatBytes);
    PutU32(out, packet.nSampleRate);
    PutU32(out + 4, packet.nChannels);
    PutU32(out + 8, packet.nBitsPerSample);
    out[12] = packet.byMarker;
}

StreamFormatPacket DecodeStreamFormat(const uint8_t in[kStreamFormatBytes]) {
    return StreamFormatPacket{GetU32(in), GetU32(in + 4), GetU32(in + 8), in[12]};
}

void EncodeChunkHeader(const AudioChunkHeader& header, uint8_t out[kChunkHeaderBytes]) {
    std::memset(out, 0, kChunkHeaderBytes);
    PutU32(out, header.nPayloadLength);
    PutU32(out + 4, header.nSequence);
}

AudioChunkHeader DecodeChunkHeader(const uint8_t in[kChunkHeaderBytes]) {
    return AudioChunkHeader{GetU32(in), GetU32(in + 4)};
}

void EncodeChunkAck(uint32_t nSequence, uint8_t out[kChunkAckPayloadBytes]) { PutU32(out, nSequence); }

uint32_t DecodeChunkAck(const uint8_t* pPayload) { return GetU32(pPayload); }

void EncodeServerVer(uint16_t wVersion, uint8_t out[kServerVerPayloadBytes]) {
    std::memset(out, 0, kServerVerPayloadBytes);
    PutU16(out, wVersion);
}

uint16_t DecodeServerVer(const uint8_t* pPayload) { return GetU16(pPayload); }

}  // namespace audio_msg
