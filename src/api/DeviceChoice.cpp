#include "api/DeviceChoice.h"

#include <string>

#include "capture/WaveInDevice.h"

namespace {

bool ContainsVirtual(const char* szName) {
    std::string strUpper(szName ? szName : "");
    for (char& ch : strUpper) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    return strUpper.find("VIRTUAL") != std::string::npos;
}

}  // namespace

size_t ChooseCaptureDeviceIndex(const std::vector<const char*>& vecNames) {
    size_t nChoice = 0;
    for (size_t i = 1; i < vecNames.size(); ++i) {
        if (ContainsVirtual(vecNames[i])) nChoice = i;
    }
    return nChoice;
}

size_t ChooseCaptureDeviceIndex(const std::vector<WaveInDevice*>& vecDevices) {
    std::vector<const char*> vecNames;
    vecNames.reserve(vecDevices.size());
    for (const WaveInDevice* pDevice : vecDevices) vecNames.push_back(pDevice->m_caps.szPname);
    return ChooseCaptureDeviceIndex(vecNames);
}
