/*
 * Serves zeroed read-write pages straight from VirtualAlloc; null means a zero size or a failure.
 */
#include "platform/PageMemory.h"

#include "platform/ResourceFaults.h"

#include <windows.h>

namespace platform {

void* AllocatePages(size_t nBytes) {
    if (nBytes == 0 || ResourceRequestFails(ResourceKind::kPages)) return nullptr;
    return VirtualAlloc(nullptr, nBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void FreePages(void* pBlock, size_t /*nBytes*/) {
    // MEM_RELEASE requires size 0 and the block's original base address.
    if (pBlock != nullptr) VirtualFree(pBlock, 0, MEM_RELEASE);
}

}  // namespace platform
