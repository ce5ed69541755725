#include "projector/ChunkForm.h"

namespace projector {

const char* ChunkFormName(ChunkForm form) {
    switch (form) {
        case ChunkForm::PrefixCode: return "prefix_code";
        case ChunkForm::Bare: return "bare";
        case ChunkForm::PrefixOnly: return "prefix_only";
        case ChunkForm::CodeOnly: return "code_only";
    }
    return "unknown";
}

}  // namespace projector
