#include "platform/CaptureBackend.h"

#include <atomic>

#include "platform/posix/AlsaCaptureBackend.h"

namespace platform {

namespace {

std::atomic<CaptureBackend*> g_pCaptureBackend{nullptr};

// Never destroyed: devices may still be closed during static destruction.
CaptureBackend& AlsaBackend() {
    static AlsaCaptureBackend* pAlsa = new AlsaCaptureBackend;
    return *pAlsa;
}

}  // namespace

void SetCaptureBackend(CaptureBackend* pBackend) { g_pCaptureBackend = pBackend; }

CaptureBackend& ActiveCaptureBackend() {
    CaptureBackend* pBackend = g_pCaptureBackend.load();
    return pBackend != nullptr ? *pBackend : AlsaBackend();
}

}  // namespace platform
