#include <cstdio>
#include <string>
#include <vector>

#include "Commands.h"
#include "api/DeviceChoice.h"
#include "capture/WaveInDevice.h"
#include "capture/WaveInDeviceList.h"
#include "platform/WaveIn.h"

int RunDevicesCommand(int argc, char**) {
    if (argc > 2) {
        std::fprintf(stderr, "velmorin devices: takes no arguments\n");
        return 2;
    }
    std::vector<WaveInDevice*>& vecDevices = GetWaveInDevices();
    const std::string strBackend = platform::WaveInListingName();
    if (vecDevices.empty()) {
        std::printf("no capture devices that capture real sound (listed by %s)\n", strBackend.c_str());
        return 1;
    }
    std::printf("capture devices (listed by %s):\n", strBackend.c_str());
    const size_t nChosen = ChooseCaptureDeviceIndex(vecDevices);
    for (size_t i = 0; i < vecDevices.size(); ++i) {
        std::printf("%s %2u  %s\n", i == nChosen ? "*" : " ", vecDevices[i]->m_uDeviceID, vecDevices[i]->m_caps.szPname);
    }
    std::printf("(* = the device a start records from)\n");
    return 0;
}
