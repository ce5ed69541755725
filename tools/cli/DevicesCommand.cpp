#include <cstdio>
#include <vector>

#include "Commands.h"
#include "api/DeviceChoice.h"
#include "capture/WaveInDevice.h"
#include "capture/WaveInDeviceList.h"

int RunDevicesCommand(int argc, char**) {
    if (argc > 2) {
        std::fprintf(stderr, "velmorin devices: takes no arguments\n");
        return 2;
    }
    std::vector<WaveInDevice*>& vecDevices = GetWaveInDevices();
    if (vecDevices.empty()) {
        std::printf("no capture devices\n");
        return 1;
    }
    const size_t nChosen = ChooseCaptureDeviceIndex(vecDevices);
    for (size_t i = 0; i < vecDevices.size(); ++i) {
        std::printf("%s %2u  %s\n", i == nChosen ? "*" : " ", vecDevices[i]->m_uDeviceID, vecDevices[i]->m_caps.szPname);
    }
    std::printf("(* = the device a start records from)\n");
    return 0;
}
