/*
 * Records how a start arrived at its capture device: a listing problem if there is one, then the
 * listed devices, then the choice. The choice is made before the call, and its reason is worked
 * out again here from the setting and the index, so nChoice must be what ChooseCaptureDevice
 * returned for this same list and setting.
 */
#include "api/DeviceChoiceLog.h"

#include "api/DeviceChoice.h"
#include "capture/WaveInDevice.h"
#include "diag/LogWriter.h"
#include "platform/WaveIn.h"

void LogDeviceChoice(LogWriter* pLog, const std::vector<WaveInDevice*>& vecDevices, const std::string& strSetting,
                     size_t nChoice) {
    const std::string strProblem = platform::WaveInListingProblem();
    if (!strProblem.empty()) VLOG(pLog, LOG_ERROR, "Capture devices: none listed: %s", strProblem.c_str());
    VLOG(pLog, LOG_INFO, "Capture devices: %u listed by %s", static_cast<unsigned>(vecDevices.size()),
         platform::WaveInListingName().c_str());
    for (const WaveInDevice* pDevice : vecDevices) {
        const std::string strSource = platform::WaveInSourceName(pDevice->m_uDeviceID);
        if (strSource.empty()) {
            VLOG(pLog, LOG_INFO, "Capture device %u: \"%s\"", static_cast<unsigned>(pDevice->m_uDeviceID),
                 pDevice->m_caps.szPname);
        } else {
            VLOG(pLog, LOG_INFO, "Capture device %u: \"%s\" (source %s)", static_cast<unsigned>(pDevice->m_uDeviceID),
                 pDevice->m_caps.szPname, strSource.c_str());
        }
    }
    // With an empty setting this value means an empty list, which the count of 0 above already
    // shows, so no further line is written.
    if (nChoice == kNoCaptureDevice) {
        if (!strSetting.empty()) {
            VLOG(pLog, LOG_ERROR, "Capture device: VELMORIN_CAPTURE_DEVICE=\"%s\" names none of the %u devices",
                 strSetting.c_str(), static_cast<unsigned>(vecDevices.size()));
        }
        return;
    }
    const WaveInDevice* pChosen = vecDevices[nChoice];
    // The setting is tested first because a named device can have any index. Index 0 reads as "the
    // first" even if its own name contains "VIRTUAL", since the rule does not test that name.
    const char* szReason = !strSetting.empty() ? "named by VELMORIN_CAPTURE_DEVICE"
                           : nChoice > 0       ? "the last with \"VIRTUAL\" in its name"
                                               : "the first";
    VLOG(pLog, LOG_INFO, "Capture device chosen: %u \"%s\" (%s)", static_cast<unsigned>(pChosen->m_uDeviceID),
         pChosen->m_caps.szPname, szReason);
}
