/*
 * Picks the capture device for the command-line tool and prints the device list.
 * SelectCaptureDevice checks in turn for a listing problem, an empty list and a name that matches
 * nothing, and the first one found fills strProblem. The list pointer is set before these checks,
 * so a caller can pass it to PrintDeviceList even after a failure.
 */
#include "DeviceSelection.h"

#include "api/DeviceChoice.h"
#include "capture/WaveInDevice.h"
#include "capture/WaveInDeviceList.h"
#include "platform/WaveIn.h"

DeviceSelection SelectCaptureDevice(const std::string& strOption) {
    DeviceSelection selection;
    selection.pDevices = &GetWaveInDevices();
    const std::string strBackendProblem = platform::WaveInListingProblem();
    if (!strBackendProblem.empty()) {
        selection.strProblem = strBackendProblem;
        selection.bSettingProblem = true;
        return selection;
    }
    const std::string strSetting = CaptureDeviceSetting();
    // The option wins over the setting, and an empty option counts as not given.
    selection.strWanted = !strOption.empty() ? strOption : strSetting;
    if (selection.pDevices->empty()) {
        selection.strProblem =
            "no capture devices that capture real sound (listed by " + platform::WaveInListingName() + ")";
        // An empty list leaves bSettingProblem untouched, unlike the other two failures.
        return selection;
    }
    selection.nChosen = ChooseCaptureDevice(*selection.pDevices, selection.strWanted);
    if (selection.nChosen == kNoCaptureDevice) {
        // Names the source of the wanted device, so the user knows whether to correct the variable
        // or the option.
        selection.strProblem =
            (strOption.empty() ? "VELMORIN_CAPTURE_DEVICE=\"" + strSetting + "\" names" : "'" + strOption + "' is") +
            std::string(" no capture device listed by ") + platform::WaveInListingName() +
            "; use an index or a name from this list:";
        selection.bSettingProblem = true;
    }
    return selection;
}

// nChosen is a position in the list, while the number printed is the device id; a position past
// the end marks no line.
void PrintDeviceList(std::FILE* pOut, const std::vector<WaveInDevice*>& vecDevices, size_t nChosen) {
    for (size_t i = 0; i < vecDevices.size(); ++i) {
        const WaveInDevice& device = *vecDevices[i];
        const std::string strSource = platform::WaveInSourceName(device.m_uDeviceID);
        if (strSource.empty()) {
            std::fprintf(pOut, "%s %2u  %s\n", i == nChosen ? "*" : " ", device.m_uDeviceID, device.m_caps.szPname);
        } else {
            std::fprintf(pOut, "%s %2u  %-31s  %s\n", i == nChosen ? "*" : " ", device.m_uDeviceID,
                         device.m_caps.szPname, strSource.c_str());
        }
    }
}
