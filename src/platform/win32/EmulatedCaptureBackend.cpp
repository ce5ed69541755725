// The capture backend of the emulated wave-in layer in the Windows tests:
// none but the one a test installs (the library itself runs on winmm).
#include "platform/CaptureBackend.h"

#include <atomic>

namespace platform {

namespace {

class NoDevices : public CaptureBackend {
public:
    uint32_t GetDeviceCount() override { return 0; }
    bool GetDeviceName(uint32_t, std::string&) override { return false; }
    MMRESULT OpenStream(uint32_t, const WAVEFORMATEX&, std::unique_ptr<CaptureStream>&) override {
        return MMSYSERR_BADDEVICEID;
    }
};

std::atomic<CaptureBackend*> g_pCaptureBackend{nullptr};

CaptureBackend& Fallback() {
    static CaptureBackend* pNone = new NoDevices;  // devices may close during static destruction
    return *pNone;
}

}  // namespace

void SetCaptureBackend(CaptureBackend* pBackend) { g_pCaptureBackend = pBackend; }

CaptureBackend& ActiveCaptureBackend() {
    CaptureBackend* pBackend = g_pCaptureBackend.load();
    return pBackend != nullptr ? *pBackend : Fallback();
}

}  // namespace platform
