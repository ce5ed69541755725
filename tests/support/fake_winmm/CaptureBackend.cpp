// The fake wave-in lists the devices of the backend a test installs, and
// none while no backend is installed.
#include "support/fake_winmm/CaptureBackend.h"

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
