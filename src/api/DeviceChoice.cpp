/*
 * Picks which entry of a device list a start records from. With no setting the name rule decides;
 * with one, only the lookup counts, and a setting that matches nothing gives kNoCaptureDevice
 * instead of falling back to the rule.
 */
#include "api/DeviceChoice.h"

#include <cstdlib>
#include <string>

#include "platform/Environment.h"

namespace {

std::string Upper(const char* szText) {
    std::string strUpper(szText ? szText : "");
    for (char& ch : strUpper) {
        // Only ASCII letters change, whatever the locale; other bytes pass through.
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    return strUpper;
}

bool ContainsVirtual(const char* szName) { return Upper(szName).find("VIRTUAL") != std::string::npos; }

// Nine digits at most, so the value fits a 32-bit unsigned long; "1234567890" is looked up as a
// name.
bool IsNumber(const std::string& strText) {
    return !strText.empty() && strText.size() <= 9 && strText.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

size_t ChooseCaptureDeviceIndex(const std::vector<const char*>& vecNames) {
    size_t nChoice = 0;
    // Index 0 is already the default, and later matches replace earlier ones: "Mic", "Virtual A",
    // "virtual B" give 2.
    for (size_t i = 1; i < vecNames.size(); ++i) {
        if (ContainsVirtual(vecNames[i])) nChoice = i;
    }
    return nChoice;
}

size_t ChooseCaptureDeviceIndex(const std::vector<CaptureDeviceInfo>& vecDevices) {
    std::vector<const char*> vecNames;
    vecNames.reserve(vecDevices.size());
    for (const CaptureDeviceInfo& device : vecDevices) vecNames.push_back(device.strName.c_str());
    return ChooseCaptureDeviceIndex(vecNames);
}

size_t FindCaptureDevice(const std::vector<CaptureDeviceInfo>& vecDevices, const std::string& strWanted) {
    if (strWanted.empty()) return kNoCaptureDevice;
    if (IsNumber(strWanted)) {
        const unsigned long uWanted = std::strtoul(strWanted.c_str(), nullptr, 10);
        for (size_t i = 0; i < vecDevices.size(); ++i) {
            if (vecDevices[i].nIndex == uWanted) return i;
        }
        // A number is never retried as a name, so a device named "7" cannot be chosen by that
        // name.
        return kNoCaptureDevice;
    }
    for (size_t i = 0; i < vecDevices.size(); ++i) {
        if (strWanted == vecDevices[i].strName ||
            (!vecDevices[i].strSystemName.empty() && strWanted == vecDevices[i].strSystemName)) {
            return i;
        }
    }
    // Exact matches are tried over the whole list first, so names that differ only in case can
    // still be told apart.
    const std::string strUpper = Upper(strWanted.c_str());
    for (size_t i = 0; i < vecDevices.size(); ++i) {
        if (strUpper == Upper(vecDevices[i].strName.c_str())) return i;
    }
    return kNoCaptureDevice;
}

std::string CaptureDeviceSetting() {
    std::string strSetting;
    platform::GetEnvironmentValue("VELMORIN_CAPTURE_DEVICE", strSetting);
    return strSetting;
}

size_t ChooseCaptureDevice(const std::vector<CaptureDeviceInfo>& vecDevices, const std::string& strSetting) {
    if (vecDevices.empty()) return kNoCaptureDevice;
    if (strSetting.empty()) return ChooseCaptureDeviceIndex(vecDevices);
    return FindCaptureDevice(vecDevices, strSetting);
}
