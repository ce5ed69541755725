#include "capture/WaveInDeviceList.h"

#include <mutex>
#include <new>

#include "capture/WaveInDevice.h"
#include "platform/ProcessExit.h"
#include "platform/WaveIn.h"

namespace {
platform::LibraryGlobal<std::vector<WaveInDevice*>> g_devicesStorage;
}  // namespace
std::vector<WaveInDevice*>& g_vecDevices = g_devicesStorage.Get();
std::recursive_mutex g_csDeviceList;
bool g_bDevicesListed = false;

namespace {

// At unload the devices go with the list: each one stops first, and its
// recording thread ends before the object does, so nothing is left running
// and no device is leaked per load. At a process exit the recording threads
// may be dead (Windows): their devices are left to the system.
struct DeviceListRelease {
    ~DeviceListRelease() {
        if (platform::ProcessIsExiting()) return;
        for (WaveInDevice* pDevice : g_vecDevices) delete pDevice;
        g_vecDevices.clear();
    }
} g_deviceListRelease;

}  // namespace

std::vector<WaveInDevice*>& GetWaveInDevices() {
    std::lock_guard<std::recursive_mutex> lock(g_csDeviceList);
    if (!g_bDevicesListed) {
        const uint32_t nCount = platform::waveInGetNumDevs();
        for (uint32_t uDevice = 0; uDevice < nCount; ++uDevice) {
            platform::WAVEINCAPSA caps{};
            if (platform::waveInGetDevCapsA(uDevice, &caps, sizeof caps) != platform::MMSYSERR_NOERROR) continue;
            auto* pDevice = new (std::nothrow) WaveInDevice(uDevice, caps);
            if (pDevice == nullptr) continue;
            try {
                g_vecDevices.push_back(pDevice);
            } catch (const std::bad_alloc&) {
                delete pDevice;
            }
        }
        g_bDevicesListed = true;
    }
    return g_vecDevices;
}

void ResetWaveInDevicesForTesting() {
    std::lock_guard<std::recursive_mutex> lock(g_csDeviceList);
    for (WaveInDevice* pDevice : g_vecDevices) delete pDevice;
    g_vecDevices.clear();
    g_bDevicesListed = false;
}
