#pragma once
// Writes the device list and the device a start takes to the library's log.
#include <cstddef>
#include <string>
#include <vector>

#include "capture/CaptureSource.h"

class LogWriter;

// At INFO: who listed the devices, each device with its number, name and
// system name, and the choice with its reason. At ERROR: a setting that names
// no device, or a backend setting that lists none.
void LogDeviceChoice(LogWriter* pLog, const std::vector<CaptureDeviceInfo>& vecDevices,
                     const std::string& strListingName, const std::string& strProblem, const std::string& strSetting,
                     size_t nChoice);
