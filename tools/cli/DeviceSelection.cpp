#include "DeviceSelection.h"

#include <cstdlib>

#include "api/DeviceChoice.h"
#include "capture/WaveInDevice.h"
#include "capture/WaveInDeviceList.h"
#include "platform/WaveIn.h"

namespace {

std::string Environment(const char* szName) {
    const char* szValue = std::getenv(szName);
    return szValue != nullptr ? szValue : "";
}

bool StartsWith(const std::string& strText, const char* szStart) { return strText.rfind(szStart, 0) == 0; }

}  // namespace

DeviceSelection SelectCaptureDevice(const std::string& strOption) {
    DeviceSelection selection;
    selection.pDevices = &GetWaveInDevices();
    const std::string strBackendProblem = platform::WaveInListingProblem();
    if (!strBackendProblem.empty()) {
        selection.strProblem = strBackendProblem;
        selection.bSettingProblem = true;
        return selection;
    }
    // Where devices may come from a sound server (not on Windows).
    const std::string strListing = platform::WaveInListingName();
    const bool bServerListed = StartsWith(strListing, "PulseAudio server ");
    const bool bServerPossible = StartsWith(strListing, "PulseAudio") || StartsWith(strListing, "ALSA");
    const std::string strServer = Environment("PULSE_SERVER");
    if (bServerPossible && !bServerListed && !strServer.empty() && Environment("VELMORIN_CAPTURE_BACKEND") != "alsa") {
        selection.strProblem = "PULSE_SERVER=\"" + strServer +
                               "\" names a sound server that does not answer: start it, or unset PULSE_SERVER "
                               "to use this session's own";
        selection.bServerSilent = true;
        return selection;
    }
    if (bServerPossible && !bServerListed) {
        selection.strHint =
            "no sound server answers, so its sources (what this machine plays included) are not listed: "
            "`systemctl --user start pipewire-pulse` or `pulseaudio --start` starts one";
    }
    const std::string strSetting = CaptureDeviceSetting();
    const std::string strServerSource = bServerListed ? Environment("PULSE_SOURCE") : "";
    selection.strWanted = !strOption.empty() ? strOption : !strSetting.empty() ? strSetting : strServerSource;
    if (selection.pDevices->empty()) {
        selection.strProblem = "no capture devices that capture real sound (listed by " + strListing + ")";
        if (!selection.strHint.empty()) selection.strProblem += "; " + selection.strHint;
        return selection;
    }
    selection.nChosen = ChooseCaptureDevice(*selection.pDevices, selection.strWanted);
    if (selection.nChosen == kNoCaptureDevice) {
        const std::string strWho = !strOption.empty()    ? "'" + strOption + "' is"
                                   : !strSetting.empty() ? "VELMORIN_CAPTURE_DEVICE=\"" + strSetting + "\" names"
                                                         : "PULSE_SOURCE=\"" + strServerSource + "\" names";
        selection.strProblem =
            strWho + " no capture device listed by " + strListing + "; use an index or a name from this list:";
        selection.bSettingProblem = true;
    }
    return selection;
}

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
