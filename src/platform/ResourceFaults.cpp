/*
 * Keeps one process-wide fault source and lets it decide whether a resource request fails; with
 * none installed, no request does.
 */
#include "platform/ResourceFaults.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<ResourceFaults*> g_pResourceFaults{nullptr};
}

void SetResourceFaults(ResourceFaults* pFaults) { g_pResourceFaults = pFaults; }

bool ResourceRequestFails(ResourceKind kind) {
    ResourceFaults* pFaults = g_pResourceFaults.load();
    return pFaults != nullptr && pFaults->FailRequest(kind);
}

}  // namespace platform
