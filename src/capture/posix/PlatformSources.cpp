#include "capture/CaptureDeviceList.h"
#include "capture/posix/SystemSource.h"

std::vector<CaptureSource*> PlatformCaptureSources() {
    // Never destroyed: its recording threads end at every stop, and a stop may
    // still come during static destruction.
    static auto* s_pSystem = new SystemSource;
    return {s_pSystem};
}
