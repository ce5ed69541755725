#pragma once
// Committed, zeroed, page-aligned read-write memory straight from the system.
#include <cstddef>

namespace platform {

// Null when the system refuses (or nBytes is 0).
void* AllocatePages(size_t nBytes);
void FreePages(void* pBlock, size_t nBytes);

}  // namespace platform
