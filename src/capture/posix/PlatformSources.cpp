#include "capture/CaptureDeviceList.h"
#include "capture/posix/SystemSource.h"
#include "platform/ProcessExit.h"

namespace {
// Outlives the library's other globals: the stop at unload still stops it.
platform::LibraryGlobal<SystemSource> g_system VELMORIN_PLATFORM_GLOBAL;
}  // namespace

std::vector<CaptureSource*> PlatformCaptureSources() { return {&g_system.Get()}; }
