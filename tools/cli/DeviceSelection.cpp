/*
 * Turns the device listing, the command's option and the environment into one choice or one reason
 * why there is none. SelectCaptureDevice first rules out a backend problem and a silent sound
 * server, then settles which name is wanted, and only then looks it up in the list. Each early
 * return leaves nChosen at 0, so a caller has to look at strProblem before using the index.
 */
#include "DeviceSelection.h"

#include <cstdlib>

#include "api/DeviceChoice.h"

namespace {

// An unset variable and one set to nothing both come back as an empty string, so the callers treat
// them alike.
std::string Environment(const char* szName) {
    const char* szValue = std::getenv(szName);
    return szValue != nullptr ? szValue : "";
}

// Searching backwards from position 0 can match only at the start, so a long text is not scanned.
bool StartsWith(const std::string& strText, const char* szStart) { return strText.rfind(szStart, 0) == 0; }

}  // namespace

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
    // Where devices may come from a sound server (not on Windows).
    const bool bServerListed = StartsWith(strListingName, "PulseAudio server ");
    // The shorter prefix also matches a listed server's name. A listing named "ALSA" gives
    // possible but not listed, the case both checks below look for.
    const bool bServerPossible = StartsWith(strListingName, "PulseAudio") || StartsWith(strListingName, "ALSA");
    const std::string strServer = Environment("PULSE_SERVER");
    // An explicit alsa backend makes PULSE_SERVER irrelevant, so it is no problem then.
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
    // The first one that is not empty wins. With no option, a setting of "2" and a PULSE_SOURCE,
    // the wanted device is "2". PULSE_SOURCE counts only when a server made the list, since it
    // names a server's source.
    selection.strWanted = !strOption.empty() ? strOption : !strSetting.empty() ? strSetting : strServerSource;
    if (selection.listing.vecDevices.empty()) {
        selection.strProblem = "no capture devices that capture real sound (listed by " + strListingName + ")";
        if (!selection.strHint.empty()) selection.strProblem += "; " + selection.strHint;
        return selection;
    }
    std::vector<CaptureDeviceInfo> vecDevices;
    // Copied in list order, so the position chosen here is also valid in listing.vecDevices.
    for (const ListedCaptureDevice& device : selection.listing.vecDevices) vecDevices.push_back(device.info);
    selection.nChosen = ChooseCaptureDevice(vecDevices, selection.strWanted);
    if (selection.nChosen == kNoCaptureDevice) {
        // The message names the origin of the wanted text, tested in the same order as strWanted
        // was filled, so the user knows which setting to change.
        const std::string strWho = !strOption.empty()    ? "'" + strOption + "' is"
                                   : !strSetting.empty() ? "VELMORIN_CAPTURE_DEVICE=\"" + strSetting + "\" names"
                                                         : "PULSE_SOURCE=\"" + strServerSource + "\" names";
        selection.strProblem =
            strWho + " no capture device listed by " + strListingName + "; use an index or a name from this list:";
        selection.bSettingProblem = true;
    }
    return selection;
}

void PrintDeviceList(std::FILE* pOut, const std::vector<ListedCaptureDevice>& vecDevices, size_t nChosen) {
    for (size_t i = 0; i < vecDevices.size(); ++i) {
        const CaptureDeviceInfo& device = vecDevices[i].info;
        // Without a system name the line ends after the name, which spares it the padding to 31
        // columns.
        if (device.strSystemName.empty()) {
            std::fprintf(pOut, "%s %2u  %s\n", i == nChosen ? "*" : " ", device.nIndex, device.strName.c_str());
        } else {
            std::fprintf(pOut, "%s %2u  %-31s  %s\n", i == nChosen ? "*" : " ", device.nIndex, device.strName.c_str(),
                         device.strSystemName.c_str());
        }
    }
}
