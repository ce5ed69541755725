#pragma once
// Which capture device a start records from. VELMORIN_CAPTURE_DEVICE, when set
// and not empty, names it: by its device number, its product name or (with a
// sound server) the server's source name, or its ALSA PCM name. Otherwise the rule: the last device
// whose name contains "VIRTUAL" in any mix of cases, else the first.
#include <cstddef>
#include <string>
#include <vector>

#include "capture/CaptureSource.h"

// Returned when the setting names no device of the list.
constexpr size_t kNoCaptureDevice = static_cast<size_t>(-1);

// Index into the names by the rule; 0 for an empty list.
size_t ChooseCaptureDeviceIndex(const std::vector<const char*>& vecNames);
// The same choice among devices, by their product names; 0 for an empty list.
size_t ChooseCaptureDeviceIndex(const std::vector<CaptureDeviceInfo>& vecDevices);

// The device that strWanted names: a device number, else a product name or a
// system name matched exactly, else a product name matched in any case.
// kNoCaptureDevice when none.
size_t FindCaptureDevice(const std::vector<CaptureDeviceInfo>& vecDevices, const std::string& strWanted);

// VELMORIN_CAPTURE_DEVICE, empty when unset.
std::string CaptureDeviceSetting();
// The device a start records from under the setting (empty: the rule);
// kNoCaptureDevice when the setting names none or the list is empty.
size_t ChooseCaptureDevice(const std::vector<CaptureDeviceInfo>& vecDevices, const std::string& strSetting);
