/*
 * Resets the wave-in device list around each test and gives short ways to query and start the
 * listed devices. The pointer from OnlyDevice belongs to the list, not to the caller.
 */
#include "support/WaveInDevices.h"

#include "capture/WaveInDeviceList.h"

void WaveInDevicesTest::SetUp() { ResetWaveInDevicesForTesting(); }

void WaveInDevicesTest::TearDown() { ResetWaveInDevicesForTesting(); }

WaveInDevice* OnlyDevice() {
    const std::vector<WaveInDevice*>& vecDevices = GetWaveInDevices();
    return vecDevices.size() == 1 ? vecDevices[0] : nullptr;
}

std::vector<std::string> DeviceNames() {
    std::vector<std::string> vecNames;
    for (const WaveInDevice* pDevice : GetWaveInDevices()) vecNames.push_back(pDevice->m_caps.szPname);
    return vecNames;
}

// Only a thrown const char* becomes text; an exception of another type passes through to the test.
std::string StartText(WaveInDevice& device, CaptureSink* pSink) {
    try {
        device.Start(pSink);
    } catch (const char* szText) {
        return szText;
    }
    return "";
}
