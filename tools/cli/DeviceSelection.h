#pragma once
// The capture device a command takes, by the library's own list and rule:
// the host's copy of the device code lists the same devices in the same order.
#include <cstdio>
#include <string>
#include <vector>

#include "capture/CaptureDeviceList.h"

struct DeviceSelection {
    CaptureDeviceListing listing;
    size_t nChosen = 0;            // index into listing.vecDevices
    std::string strWanted;         // --device, else VELMORIN_CAPTURE_DEVICE, else PULSE_SOURCE; empty: the rule
    std::string strProblem;        // why none was chosen; empty when one was
    bool bSettingProblem = false;  // the problem is a setting's (a bad command line), not the system's
    bool bServerSilent = false;    // PULSE_SERVER names a server that does not answer
    std::string strHint;           // what the user can do to list more (no sound server runs); may be empty
};

// Lists the devices and chooses the one strOption (else VELMORIN_CAPTURE_DEVICE,
// else the sound server's PULSE_SOURCE, else the rule) names. A PULSE_SERVER
// that does not answer is a problem of its own: the devices would silently
// come from ALSA instead.
DeviceSelection SelectCaptureDevice(const std::string& strOption);

// "*  1  Name   source" lines, * at the chosen one (none when nChosen is out of range).
void PrintDeviceList(std::FILE* pOut, const std::vector<ListedCaptureDevice>& vecDevices, size_t nChosen);
