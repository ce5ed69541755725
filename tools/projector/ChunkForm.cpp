/*
 * Maps each chunk form to its fixed report name, and a value outside the enum to "unknown" instead
 * of a null pointer.
 */
#include "projector/ChunkForm.h"

namespace projector {

const char* ChunkFormName(ChunkForm form) {
    switch (form) {
        case ChunkForm::kPrefixCode:
            return "prefix_code";
        case ChunkForm::kBare:
            return "bare";
        case ChunkForm::kPrefixOnly:
            return "prefix_only";
        case ChunkForm::kCodeOnly:
            return "code_only";
    }
    return "unknown";
}

}  // namespace projector
