#pragma once
// The bytes of the audio stream as the projector emulator's tests build them:
// the library's announcement and chunk messages, the projector's frames.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "projector/ChunkForm.h"

namespace projector_test {

using Bytes = std::vector<uint8_t>;

Bytes Announcement(uint32_t nRate, uint32_t nChannels, uint32_t nBits, uint8_t byMarker = 1);
Bytes Prefix();
Bytes Append(Bytes a, const Bytes& b);
Bytes Header(uint32_t nLength, uint32_t nSequence);
Bytes Chunk(projector::ChunkForm form, uint32_t nSequence, const Bytes& audio);
Bytes VersionFrame(bool bPrefix, uint16_t wVersion);
Bytes AckFrame(bool bPrefix, uint32_t nSequence);
// nBytes of noise from a seed: the same seed gives the same bytes.
Bytes Audio(size_t nBytes, uint32_t nSeed);

}  // namespace projector_test
