#pragma once
// Which capture device a start records from: the last one whose name contains
// "VIRTUAL" in any mix of cases, otherwise the first.
#include <cstddef>
#include <vector>

class WaveInDevice;

// Index into the names; 0 for an empty list.
size_t ChooseCaptureDeviceIndex(const std::vector<const char*>& vecNames);
// The same choice among devices, by their product names; 0 for an empty list.
size_t ChooseCaptureDeviceIndex(const std::vector<WaveInDevice*>& vecDevices);
