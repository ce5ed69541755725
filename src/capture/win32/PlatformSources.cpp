#include "capture/CaptureDeviceList.h"
#include "capture/loopback/LoopbackSource.h"
#include "capture/wave_in/WaveInSource.h"

std::vector<CaptureSource*> PlatformCaptureSources() {
    // Never destroyed: the recorders' devices go with their own list at unload.
    // The loopback of what the PC plays comes first, so that the default
    // choice takes it unless a "VIRTUAL" wave-in device follows.
    static auto* s_pLoopback = new LoopbackSource(0);
    static auto* s_pWaveIn = new WaveInSource;
    return {s_pLoopback, s_pWaveIn};
}
