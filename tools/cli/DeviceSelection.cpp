#include "DeviceSelection.h"

#include "api/DeviceChoice.h"

DeviceSelection SelectCaptureDevice(const std::string& strOption) {
    DeviceSelection selection;
    selection.listing = ListCaptureDevices();
    const std::string& strListingName = selection.listing.strListingName;
    const std::string& strBackendProblem = selection.listing.strProblem;
    if (!strBackendProblem.empty()) {
        selection.strProblem = strBackendProblem;
        selection.bSettingProblem = true;
        return selection;
    }
    const std::string strSetting = CaptureDeviceSetting();
    selection.strWanted = !strOption.empty() ? strOption : strSetting;
    if (selection.listing.vecDevices.empty()) {
        selection.strProblem = "no capture devices that capture real sound (listed by " + strListingName + ")";
        return selection;
    }
    std::vector<CaptureDeviceInfo> vecDevices;
    for (const ListedCaptureDevice& device : selection.listing.vecDevices) vecDevices.push_back(device.info);
    selection.nChosen = ChooseCaptureDevice(vecDevices, selection.strWanted);
    if (selection.nChosen == kNoCaptureDevice) {
        selection.strProblem =
            (strOption.empty() ? "VELMORIN_CAPTURE_DEVICE=\"" + strSetting + "\" names" : "'" + strOption + "' is") +
            std::string(" no capture device listed by ") + strListingName + "; use an index or a name from this list:";
        selection.bSettingProblem = true;
    }
    return selection;
}

void PrintDeviceList(std::FILE* pOut, const std::vector<ListedCaptureDevice>& vecDevices, size_t nChosen) {
    for (size_t i = 0; i < vecDevices.size(); ++i) {
        const CaptureDeviceInfo& device = vecDevices[i].info;
        if (device.strSystemName.empty()) {
            std::fprintf(pOut, "%s %2u  %s\n", i == nChosen ? "*" : " ", device.nIndex, device.strName.c_str());
        } else {
            std::fprintf(pOut, "%s %2u  %-31s  %s\n", i == nChosen ? "*" : " ", device.nIndex, device.strName.c_str(),
                         device.strSystemName.c_str());
        }
    }
}
