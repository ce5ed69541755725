#include "platform/CaptureBackend.h"

#include <atomic>

#include "platform/posix/SystemCaptureBackend.h"

namespace platform {

namespace {

std::atomic<CaptureBackend*> g_pCaptureBackend{nullptr};

// Never destroyed: devices may still be closed during static destruction.
CaptureBackend& SystemBackend() {
    static SystemCaptureBackend* pSystem = new SystemCaptureBackend;
    return *pSystem;
}

}  // namespace

void SetCaptureBackend(CaptureBackend* pBackend) { g_pCaptureBackend = pBackend; }

CaptureBackend& ActiveCaptureBackend() {
    CaptureBackend* pBackend = g_pCaptureBackend.load();
    return pBackend != nullptr ? *pBackend : SystemBackend();
}

}  // namespace platform
