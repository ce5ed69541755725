#include "capture/CaptureDeviceList.h"
#include "capture/loopback/LoopbackSource.h"
#include "capture/wave_in/WaveInSource.h"
#include "platform/ProcessExit.h"

namespace {
// Outlive the library's other globals: the stop at unload still stops them.
platform::LibraryGlobal<LoopbackSource> g_loopback VELMORIN_PLATFORM_GLOBAL{0u};
platform::LibraryGlobal<WaveInSource> g_waveIn VELMORIN_PLATFORM_GLOBAL;
}  // namespace

// In listing order: a source added here lists its devices before the ones
// after it. The loopback of what the PC plays comes first, so that the
// default choice takes it unless a "VIRTUAL" wave-in device follows.
std::vector<CaptureSource*> PlatformCaptureSources() { return {&g_loopback.Get(), &g_waveIn.Get()}; }
