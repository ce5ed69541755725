/*
 * Hands out zero-filled private pages, or null for a zero size or a failed request; FreePages
 * needs the size that was allocated.
 */
#include "platform/PageMemory.h"

#include "platform/ResourceFaults.h"

#include <sys/mman.h>

namespace platform {

void* AllocatePages(size_t nBytes) {
    if (nBytes == 0 || ResourceRequestFails(ResourceKind::kPages)) return nullptr;
    void* pBlock = mmap(nullptr, nBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pBlock == MAP_FAILED ? nullptr : pBlock;
}

void FreePages(void* pBlock, size_t nBytes) {
    if (pBlock != nullptr) munmap(pBlock, nBytes);
}

}  // namespace platform
