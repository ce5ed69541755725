#include "capture/CaptureDeviceList.h"
#include "capture/wave_in/WaveInSource.h"
#include "platform/ProcessExit.h"

namespace {
// Outlives the library's other globals: the stop at unload still stops it.
platform::LibraryGlobal<WaveInSource> g_waveIn VELMORIN_PLATFORM_GLOBAL;
}  // namespace

// In listing order: a source added here lists its devices before the ones after it.
std::vector<CaptureSource*> PlatformCaptureSources() { return {&g_waveIn.Get()}; }
