#pragma once
// The four shapes in which a chunk message can reach the projector.
#include <cstddef>
#include <cstdint>

namespace projector {

enum class ChunkForm : uint8_t {
    kPrefixCode = 0,  // "Velmorin", 0x12, header, audio: the library saw a version >= 4096
    kBare = 1,        // header, audio: older projector, prefix emptied, no code
    kPrefixOnly = 2,  // "Velmorin", header, audio: prefix kept, no version >= 4096 seen yet
    kCodeOnly = 3,    // 0x12, header, audio: a version arrived after the prefix was emptied
};
constexpr size_t kChunkFormCount = 4;

// Short name used in reports and JSON: "prefix_code", "bare", "prefix_only", "code_only".
const char* ChunkFormName(ChunkForm form);

inline bool ChunkFormHasPrefix(ChunkForm form) {
    return form == ChunkForm::kPrefixCode || form == ChunkForm::kPrefixOnly;
}

}  // namespace projector
