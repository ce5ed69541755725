#include "capture/CaptureDeviceList.h"
#include "capture/wave_in/WaveInSource.h"

std::vector<CaptureSource*> PlatformCaptureSources() {
    // Never destroyed: the recorders' devices go with their own list at unload.
    static auto* s_pWaveIn = new WaveInSource;
    return {s_pWaveIn};
}
