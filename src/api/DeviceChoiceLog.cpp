/*
 * Logs the device list and the outcome of a choice made beforehand. It decides nothing itself:
 * nChoice must be kNoCaptureDevice or an index into this same vecDevices, chosen under this same
 * strSetting, or the logged reason would be wrong.
 */
#include "api/DeviceChoiceLog.h"

#include "api/DeviceChoice.h"
#include "diag/LogWriter.h"

void LogDeviceChoice(LogWriter* pLog, const std::vector<CaptureDeviceInfo>& vecDevices,
                     const std::string& strListingName, const std::string& strProblem, const std::string& strSetting,
                     size_t nChoice) {
    if (!strProblem.empty()) VLOG(pLog, LOG_ERROR, "Capture devices: none listed: %s", strProblem.c_str());
    VLOG(pLog, LOG_INFO, "Capture devices: %u listed by %s", static_cast<unsigned>(vecDevices.size()),
         strListingName.c_str());
    for (const CaptureDeviceInfo& device : vecDevices) {
        if (device.strSystemName.empty()) {
            VLOG(pLog, LOG_INFO, "Capture device %u: \"%s\"", static_cast<unsigned>(device.nIndex),
                 device.strName.c_str());
        } else {
            VLOG(pLog, LOG_INFO, "Capture device %u: \"%s\" (source %s)", static_cast<unsigned>(device.nIndex),
                 device.strName.c_str(), device.strSystemName.c_str());
        }
    }
    // kNoCaptureDevice is the largest size_t, so it has to be caught before it is used as an index
    // below.
    if (nChoice == kNoCaptureDevice) {
        // Without a setting, only an empty list leaves no choice, and the count logged above
        // already shows that as 0.
        if (!strSetting.empty()) {
            VLOG(pLog, LOG_ERROR, "Capture device: VELMORIN_CAPTURE_DEVICE=\"%s\" names none of the %u devices",
                 strSetting.c_str(), static_cast<unsigned>(vecDevices.size()));
        }
        return;
    }
    const CaptureDeviceInfo& chosen = vecDevices[nChoice];
    // The reason is worked out again from the inputs. Under the rule, an index above 0 can only
    // come from a "VIRTUAL" match.
    const char* szReason = !strSetting.empty() ? "named by VELMORIN_CAPTURE_DEVICE"
                           : nChoice > 0       ? "the last with \"VIRTUAL\" in its name"
                                               : "the first";
    VLOG(pLog, LOG_INFO, "Capture device chosen: %u \"%s\" (%s)", static_cast<unsigned>(chosen.nIndex),
         chosen.strName.c_str(), szReason);
}
