/*
 * Composes stream messages as byte vectors for tests to send or compare. Fixed-size parts are
 * sized from the audio_msg constants first and then filled by the encoders there, which write
 * through a bare pointer. Chunks and projector frames are joined from these parts, so the field
 * layout stays with the encoders.
 */
#include "support/ProjectorWire.h"

#include "audio_link/AudioMessages.h"

namespace projector_test {

Bytes Announcement(uint32_t nRate, uint32_t nChannels, uint32_t nBits, uint8_t byMarker) {
    Bytes bytes(audio_msg::kStreamFormatBytes);
    audio_msg::EncodeStreamFormat({nRate, nChannels, nBits, byMarker}, bytes.data());
    return bytes;
}

Bytes Prefix() { return Bytes(audio_msg::kCommandPrefix, audio_msg::kCommandPrefix + audio_msg::kCommandPrefixBytes); }

Bytes Append(Bytes a, const Bytes& b) {
    // The first vector is a copy, so the caller's own stays as it was.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Header(uint32_t nLength, uint32_t nSequence) {
    Bytes bytes(audio_msg::kChunkHeaderBytes);
    audio_msg::EncodeChunkHeader({nLength, nSequence}, bytes.data());
    return bytes;
}

Bytes Chunk(projector::ChunkForm form, uint32_t nSequence, const Bytes& audio) {
    Bytes bytes;
    if (projector::ChunkFormHasPrefix(form)) bytes = Prefix();
    // Other forms get no code byte. The order is prefix, code, header, audio, and the header's
    // length counts the audio alone: 3 audio bytes give length 3 in any form.
    if (form == projector::ChunkForm::kPrefixCode || form == projector::ChunkForm::kCodeOnly) {
        bytes.push_back(audio_msg::AUDIO_CHUNK);
    }
    return Append(Append(bytes, Header(static_cast<uint32_t>(audio.size()), nSequence)), audio);
}

namespace {

// The code, after the prefix when asked, then the payload.
Bytes Frame(bool bPrefix, uint8_t byCode, const Bytes& payload) {
    Bytes bytes = bPrefix ? Prefix() : Bytes();
    bytes.push_back(byCode);
    return Append(bytes, payload);
}

}  // namespace

Bytes VersionFrame(bool bPrefix, uint16_t wVersion) {
    Bytes payload(audio_msg::kServerVerPayloadBytes);
    audio_msg::EncodeServerVer(wVersion, payload.data());
    return Frame(bPrefix, audio_msg::SERVER_VER, payload);
}

Bytes AckFrame(bool bPrefix, uint32_t nSequence) {
    Bytes payload(audio_msg::kChunkAckPayloadBytes);
    audio_msg::EncodeChunkAck(nSequence, payload.data());
    return Frame(bPrefix, audio_msg::CHUNK_ACK, payload);
}

Bytes Audio(size_t nBytes, uint32_t nSeed) {
    Bytes bytes(nBytes);
    for (size_t i = 0; i < nBytes; ++i) {
        // A linear congruential step that wraps at 32 bits. Bits 16 to 23 are used because the
        // lowest bits of such a generator repeat quickly. Seed 1 steps to 1103527590, whose first
        // byte is 198.
        nSeed = nSeed * 1103515245u + 12345u;
        bytes[i] = static_cast<uint8_t>(nSeed >> 16);
    }
    return bytes;
}

}  // namespace projector_test
