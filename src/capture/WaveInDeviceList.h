#pragma once
// The process-wide list of wave-in capture devices, enumerated once.
#include <vector>

#include "capture/WaveInDevice.h"

// The devices in enumeration order. The first call enumerates; every call
// returns the same list, and its devices live as long as the library.
std::vector<WaveInDevice*>& GetWaveInDevices();

// Tests only (never exported): stops and deletes the listed devices and lets
// the next GetWaveInDevices enumerate again.
void ResetWaveInDevicesForTesting();
