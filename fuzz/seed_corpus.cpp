// Writes the seed inputs of the fuzz targets, built with the message layouts
// of the library itself:  fuzz_seed_corpus DIR  makes DIR/receive_path/ and
// DIR/chunk_parser/, one file per seed.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "ReceivePathLink.h"
#include "audio_link/AudioMessages.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The length is passed explicitly, so the string takes exactly kCommandPrefixBytes characters and
// does not depend on a terminating zero. Ack and Version use it as their default prefix.
const std::string kPrefix(audio_msg::kCommandPrefix, audio_msg::kCommandPrefixBytes);

// The characters alone, with no terminator and no length in front, as they stand in a stream.
Bytes Text(const std::string& strText) { return Bytes(strText.begin(), strText.end()); }

// Appends the parts in order. An empty part adds nothing, which is how the messages without a
// prefix or code are built, and a braced value such as {0x33} is a part of one byte.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes joined;
    for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// Keeps the first nKeep bytes of a copy, so the caller's message stays whole. nKeep must not
// exceed the size, because resize would then append zeros instead of cutting. Cut(Ack(6),
// kPrefix.size() + 3) leaves the prefix, the code and two payload bytes.
Bytes Cut(Bytes bytes, size_t nKeep) {
    bytes.resize(nKeep);
    return bytes;
}

// Projector to library: prefix (may be empty), code, fixed-length payload.
Bytes Ack(uint32_t nSequence, const std::string& strPrefix = kPrefix) {
    uint8_t payload[audio_msg::kChunkAckPayloadBytes];
    audio_msg::EncodeChunkAck(nSequence, payload);
    return Join({Text(strPrefix), {audio_msg::CHUNK_ACK}, Bytes(payload, payload + sizeof payload)});
}

// Same layout as Ack with the other code and payload. Passing "" for the prefix gives the bare
// form for a link whose prefix is empty.
Bytes Version(uint16_t wVersion, const std::string& strPrefix = kPrefix) {
    uint8_t payload[audio_msg::kServerVerPayloadBytes];
    audio_msg::EncodeServerVer(wVersion, payload);
    return Join({Text(strPrefix), {audio_msg::SERVER_VER}, Bytes(payload, payload + sizeof payload)});
}

// Library to projector.
Bytes Announcement(uint32_t nRate, uint32_t nChannels, uint32_t nBits) {
    uint8_t packet[audio_msg::kStreamFormatBytes];
    audio_msg::EncodeStreamFormat({nRate, nChannels, nBits, 1}, packet);
    return Bytes(packet, packet + sizeof packet);
}

// nLength is what the header claims and nAudio is how many bytes follow it. They are separate so
// that a header can announce audio that is not there, such as 65537 bytes with none behind it.
Bytes Chunk(bool bPrefix, bool bCode, uint32_t nSequence, uint32_t nLength, size_t nAudio) {
    uint8_t header[audio_msg::kChunkHeaderBytes];
    audio_msg::EncodeChunkHeader({nLength, nSequence}, header);
    Bytes audio(nAudio);
    // The pattern repeats only after 256 bytes and starts at the sequence number: chunk 1 holds 1,
    // 8, 15 and so on, chunk 2 holds 2, 9, 16.
    for (size_t i = 0; i < nAudio; ++i) audio[i] = static_cast<uint8_t>(i * 7 + nSequence);
    return Join({bPrefix ? Text(kPrefix) : Bytes(), bCode ? Bytes{audio_msg::AUDIO_CHUNK} : Bytes(),
                 Bytes(header, header + sizeof header), audio});
}

// The consistent form, in which exactly the announced audio follows.
Bytes Chunk(bool bPrefix, bool bCode, uint32_t nSequence, uint32_t nLength) {
    return Chunk(bPrefix, bCode, nSequence, nLength, nLength);
}

// nHeaderAt is where the header begins within the chunk, so it depends on whether a prefix and a
// code come first. The chunk must reach past nHeaderAt + 20, since the index is not checked.
Bytes WithReservedByte(Bytes chunk, size_t nHeaderAt) {
    chunk[nHeaderAt + 20] = 0x5A;
    return chunk;
}

using Seeds = std::vector<std::pair<std::string, Bytes>>;

// Declared ahead because ReceivePathSeeds builds on it. Its seeds carry the mode byte only and are
// not complete inputs until the second byte is inserted.
Seeds ReceivePathModeSeeds();

// The first two bytes are ReceivePathLink's variant: its mode, then the chunks sent.
Seeds ReceivePathSeeds() {
    Seeds seeds = ReceivePathModeSeeds();
    // Without this byte the target would take the first message byte as the count. Each seed has
    // its mode byte, so begin() + 1 is valid even for "empty", which becomes two bytes, the least
    // the target accepts. With 20 chunks sent, Ack(256) lies above the last one while Ack(1) to
    // Ack(18) do not.
    for (auto& seed : seeds) seed.second.insert(seed.second.begin() + 1, uint8_t{20});
    // Acknowledgements alternating around the highest one taken, with the log on.
    Bytes alternating{0x10, 8};
    for (uint32_t n = 0; n < 400; ++n) alternating = Join({alternating, Ack(n % 2 == 0 ? 2 : 1)});
    seeds.emplace_back("alternating_acks_logged", alternating);
    // Past the receive buffer's first block, read whole (a length divisible
    // by 4), so that the buffer compacts with a frame cut at its end.
    Bytes pastFirstBlock{0x00, 255};
    // The sequences stay within 0 to 249, below the 255 chunks counted as sent, so none is refused
    // for being too high.
    for (uint32_t n = 1; pastFirstBlock.size() < 90000; ++n) pastFirstBlock = Join({pastFirstBlock, Ack(n % 250)});
    // The loop may overshoot, so this sets the exact length. 90000 % 4 is 0, for which ReadLimitOf
    // returns 0, no limit.
    pastFirstBlock.resize(90000);
    seeds.emplace_back("past_first_block", pastFirstBlock);
    return seeds;
}

// The first byte is ReceivePathLink's mode.
Seeds ReceivePathModeSeeds() {
    // These are the bits VariantOf decodes, and they can be combined: 0x0C sets bit 2 for a
    // waiting request and bit 3 to make its code SERVER_VER.
    const uint8_t kFramed = 0x00, kBare = 0x01, kCustom = 0x02, kAckAnswer = 0x04, kVersionAnswer = 0x0C,
                  kLogged = 0x10;
    // The count sits in bits 5-7, so 0x20 >> 5 is 1 and 0x40 >> 5 is 2. Messages after that many
    // frames must be built bare: Ack(14) has its prefix, Ack(15, "") does not.
    const uint8_t kEmptyAfterOne = 0x20, kEmptyAfterTwo = 0x40;
    const std::string strCustom = ReceivePathLink::kCustomPrefix;
    return {
        {"empty", {kFramed}},
        {"version_framed", Join({{kFramed}, Version(0x1000)})},
        {"version_older", Join({{kFramed}, Version(0x0FFF)})},
        {"version_then_acks", Join({{kFramed}, Version(0x1000), Ack(1), Ack(2), Ack(256)})},
        {"stray_bytes_before_ack", Join({{kFramed}, Text("xyz"), Ack(3)})},
        {"partial_prefix_before_ack", Join({{kFramed}, Text("Velmo"), Ack(4)})},
        {"exceptional_event", Join({{kFramed}, Text(kPrefix), {0x33, 'Q'}, Version(0x1000)})},
        {"code_zero_as_answer", Join({{kFramed}, Text(kPrefix), {0x00}, Ack(5)})},
        {"ack_cut_short", Join({{kFramed}, Cut(Ack(6), kPrefix.size() + 3)})},
        {"version_cut_short", Join({{kFramed}, Cut(Version(0x1000), kPrefix.size() + 12)})},
        {"prefix_cut_short", Join({{kFramed}, Text("Velmor")})},
        {"bare_version_and_acks", Join({{kBare}, Version(0x1000, ""), Ack(1, ""), Ack(2, "")})},
        {"bare_exceptional_bytes", Join({{kBare}, {0x33, 0x51}, Ack(7, "")})},
        {"custom_prefix_frame", Join({{kCustom}, Text(strCustom), Ack(8)})},
        {"ack_as_answer", Join({{kAckAnswer}, Ack(9), Ack(10)})},
        {"version_as_answer", Join({{kVersionAnswer}, Version(0x1000), Ack(11)})},
        {"logged_frames", Join({{kLogged}, Text("x"), Version(0x1000), Text(kPrefix), {0x33}, Ack(12)})},
        {"logged_bare_frames", Join({{kLogged | kBare}, Version(0x0FFF, ""), {0x00}, Ack(13, "")})},
        {"prefix_emptied_after_one_frame", Join({{kEmptyAfterOne}, Ack(14), Ack(15, ""), Version(0x1000, "")})},
        {"prefix_emptied_after_two_frames",
         Join({{kEmptyAfterTwo}, Ack(16), Text("zz"), Ack(17), {0x33}, Ack(18, "")})},
    };
}

// The first two bytes are the frame reader's prefixes and piece size.
Seeds FrameReaderSeeds() {
    std::string strNearPrefix;
    // Each repeat matches the prefix up to its last byte and fails there. With an eight-byte
    // prefix that is 280 bytes, more than the target's 256-byte buffer holds, so the unread bytes
    // have to be moved on the way.
    for (int i = 0; i < 40; ++i) strNearPrefix += kPrefix.substr(0, kPrefix.size() - 1);
    // The second byte gives pieces of one byte more than its value here: 5 means 6 bytes, and 96
    // means 97, the largest. In mode 0x0C the length cut is 8 >> 3, a prefix of one byte.
    return {
        {"frames_and_strays", Join({{0x00, 5}, Text("xyz"), Ack(1), Text("Velmo"), Version(0x1000)})},
        {"near_prefix_flood", Join({{0x00, 13}, Text(strNearPrefix), Ack(2)})},
        {"custom_prefix", Join({{0x01, 3}, Text("xELMORIN"), {0x05}, Text("VVelmorin"), {0x05}})},
        {"custom_shares_first_byte", Join({{0x03, 96}, Text("VELMORINVelmorinVELMO")})},
        {"short_prefix", Join({{0x0C, 1}, Text("VVeVelmorin")})},
    };
}

// The first byte is PieceSizes' selector: 0x07 one piece, 0x00 single bytes, 0x0D varying up to 4096.
Seeds ChunkParserSeeds() {
    const uint8_t kWhole = 0x07, kSingleBytes = 0x00, kVarying = 0x0D;
    const Bytes announcement = Announcement(44100, 2, 16);
    // The four combinations of prefix and code, with sequences running on and lengths that all
    // differ.
    const Bytes allForms = Join({announcement, Chunk(true, true, 1, 5), Chunk(false, false, 2, 3),
                                 Chunk(true, false, 3, 4), Chunk(false, true, 4, 2)});
    // Holds only for chunks built with both prefix and code.
    const size_t nHeaderAfterPrefixCode = kPrefix.size() + 1;
    // Each stream opens with the announcement, whole or cut. The malformed starts are followed by
    // a well-formed chunk, so the parser also has to find its way back.
    return {
        {"announcement_only", Join({{kWhole}, announcement})},
        {"announcement_cut_short", Join({{kWhole}, Cut(announcement, 20)})},
        {"all_forms", Join({{kWhole}, allForms})},
        {"all_forms_single_bytes", Join({{kSingleBytes}, allForms})},
        {"garbage_between_chunks", Join({{kVarying},
                                         announcement,
                                         Text("junk"),
                                         Chunk(true, true, 1, 16),
                                         Bytes(40, 0),
                                         Chunk(false, false, 2, 8),
                                         Text("Velmo"),
                                         Chunk(true, true, 3, 8)})},
        {"malformed_starts", Join({{kWhole},
                                   announcement,
                                   Chunk(true, true, 1, 0, 0),
                                   Chunk(false, true, 2, 65537, 0),
                                   WithReservedByte(Chunk(true, true, 3, 4), nHeaderAfterPrefixCode),
                                   Text(kPrefix),
                                   {0x7F},
                                   Chunk(true, true, 4, 4)})},
        {"chunk_cut_short", Join({{kWhole}, announcement, Cut(Chunk(true, true, 1, 100), 60)})},
        {"largest_chunks", Join({{kVarying},
                                 announcement,
                                 Chunk(true, true, 1, audio_msg::kMaxChunkPayloadBytes),
                                 Chunk(false, false, 2, audio_msg::kMaxChunkPayloadBytes),
                                 Chunk(true, true, 3, 1)})},
    };
}

// Seeds of the same name are overwritten and other files in the directory stay. Names must be
// unique within a list, or the later seed replaces the earlier. A directory that cannot be made
// throws instead of returning false.
bool WriteSeeds(const std::filesystem::path& dir, const Seeds& seeds) {
    std::filesystem::create_directories(dir);
    for (const auto& [strName, bytes] : seeds) {
        std::ofstream file(dir / strName, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // A failed open leaves the stream failed and makes the write do nothing, so this test
        // catches it too.
        if (!file) {
            std::fprintf(stderr, "fuzz_seed_corpus: cannot write %s\n", (dir / strName).c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seed_corpus DIR\n");
        return 2;
    }
    const std::filesystem::path dir(argv[1]);
    // The first failure stops the chain, and the directories after it are not written.
    const bool bOk = WriteSeeds(dir / "receive_path", ReceivePathSeeds()) &&
                     WriteSeeds(dir / "frame_reader", FrameReaderSeeds()) &&
                     WriteSeeds(dir / "chunk_parser", ChunkParserSeeds());
    return bOk ? 0 : 1;
}
