#pragma once
// Writes the device list and the device a start takes to the library's log.
#include <cstddef>
#include <string>
#include <vector>

class LogWriter;
class WaveInDevice;

// At INFO: who listed the devices, each device with its number, name and
// source name, and the choice with its reason. At ERROR: a setting that names
// no device, or a backend setting that lists none.
void LogDeviceChoice(LogWriter* pLog, const std::vector<WaveInDevice*>& vecDevices, const std::string& strSetting,
                     size_t nChoice);
