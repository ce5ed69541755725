/*
 * Builds the numbered list of ALSA PCMs worth recording from and opens one of them by its number.
 * A listing walks ALSA's "pcm" hints, drops the ones that cannot capture and probes the rest by
 * opening them briefly. The names that pass are kept under the lock, and their positions are the
 * device numbers. OpenStream therefore needs an earlier ListDevices, and a new listing may give
 * the same number to another PCM.
 */
#include "capture/alsa/AlsaSource.h"

#include <alsa/asoundlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture/ProductName.h"
#include "capture/CaptureFailures.h"
#include "capture/alsa/AlsaRecordStream.h"

namespace {

void QuietAlsaError(const char*, int, const char*, int, const char*, ...) {}

// ALSA reports a PCM that cannot be opened on standard error; a probe keeps it quiet.
class QuietAlsaErrors {
public:
    // The old handler is saved before the new one is set, so the destructor can put it back.
    QuietAlsaErrors() : m_previous(snd_lib_error) { snd_lib_error_set_handler(QuietAlsaError); }
    ~QuietAlsaErrors() { snd_lib_error_set_handler(m_previous); }
    QuietAlsaErrors(const QuietAlsaErrors&) = delete;
    QuietAlsaErrors& operator=(const QuietAlsaErrors&) = delete;

private:
    snd_lib_error_handler_t m_previous;
};

// The type in a PCM's configuration, read without opening it; empty when unknown.
std::string PcmConfigType(const char* szPcmName) {
    if (snd_config_update() < 0 || snd_config == nullptr) return "";
    snd_config_t* pDefinition = nullptr;
    // The search returns a definition of its own, which the caller has to delete.
    if (snd_config_search_definition(snd_config, "pcm", szPcmName, &pDefinition) < 0) return "";
    std::string strType;
    snd_config_t* pType = nullptr;
    const char* szType = nullptr;
    if (snd_config_search(pDefinition, "type", &pType) >= 0 && snd_config_get_string(pType, &szType) >= 0 &&
        szType != nullptr) {
        // Copied now, because the string belongs to the definition deleted below.
        strType = szType;
    }
    snd_config_delete(pDefinition);
    return strType;
}

// Owns a string from snd_device_name_get_hint, which the caller must free; a null one is fine, as
// free ignores it.
struct HintText {
    char* szText;
    explicit HintText(char* sz) : szText(sz) {}
    ~HintText() { std::free(szText); }
    HintText(const HintText&) = delete;
    HintText& operator=(const HintText&) = delete;
};

}  // namespace

bool AlsaSource::IsCaptureHint(const char* szIoid) { return szIoid == nullptr || std::strcmp(szIoid, "Input") == 0; }

bool AlsaSource::JackServerRuns() {
    const char* szServer = std::getenv("JACK_DEFAULT_SERVER");
    // A variable set to an empty string counts as unset. For user 1000 and "default" the paths
    // tried are /dev/shm/jack_default_1000_0 and /dev/shm/jack-1000/default/jack_0.
    const std::string strServer = szServer != nullptr && *szServer != '\0' ? szServer : "default";
    const std::string strUid = std::to_string(getuid());
    struct stat info {};
    // The server's socket: JACK 2's, then JACK 1's.
    return stat(("/dev/shm/jack_" + strServer + "_" + strUid + "_0").c_str(), &info) == 0 ||
           stat(("/dev/shm/jack-" + strUid + "/" + strServer + "/jack_0").c_str(), &info) == 0;
}

bool AlsaSource::IsProbedType(const std::string& strType, bool bJackServerRuns) {
    // An unknown type arrives here as an empty string and is still probed.
    return strType != "jack" || bJackServerRuns;
}

bool AlsaSource::CanCaptureRealSound(const char* szPcmName) {
    // A JACK PCM is left out unopened when no JACK server runs: opening one
    // then prints the JACK client's errors on the host's standard error, past
    // ALSA's error handler.
    if (!IsProbedType(PcmConfigType(szPcmName), JackServerRuns())) return false;
    snd_pcm_t* pPcm = nullptr;
    // Non-blocking, so a PCM in use answers -EBUSY at once instead of holding up the listing.
    const int nOpened = snd_pcm_open(&pPcm, szPcmName, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (nOpened == -EBUSY) return true;
    if (nOpened < 0) return false;
    const bool bReal = snd_pcm_type(pPcm) != SND_PCM_TYPE_NULL;
    snd_pcm_close(pPcm);
    return bReal;
}

std::vector<CaptureDeviceInfo> AlsaSource::ListDevices() {
    // Held through all the probing, so OpenStream waits for the complete list. If the hints fail,
    // the names stay cleared and every number is refused.
    std::lock_guard<std::mutex> lock(m_devicesLock);
    m_vecPcmNames.clear();
    std::vector<CaptureDeviceInfo> vecDevices;
    void** ppHints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &ppHints) < 0 || ppHints == nullptr) return vecDevices;
    QuietAlsaErrors quiet;
    for (void** ppHint = ppHints; *ppHint != nullptr; ++ppHint) {
        HintText name(snd_device_name_get_hint(*ppHint, "NAME"));
        if (name.szText == nullptr) continue;
        HintText ioid(snd_device_name_get_hint(*ppHint, "IOID"));
        // The IOID is tested first, so output-only PCMs are never opened.
        if (!IsCaptureHint(ioid.szText) || !CanCaptureRealSound(name.szText)) continue;
        HintText description(snd_device_name_get_hint(*ppHint, "DESC"));
        // The number is the size before the name is added, hence its index. Skipped hints use up
        // no number: if the first of three is dropped, the others become 0 and 1.
        vecDevices.push_back(
            {static_cast<uint32_t>(m_vecPcmNames.size()), ProductName(description.szText, name.szText), name.szText});
        m_vecPcmNames.emplace_back(name.szText);
    }
    snd_device_name_free_hint(ppHints);
    return vecDevices;
}

CaptureFailure AlsaSource::OpenStream(uint32_t nIndex, const CaptureFormat& format, uint32_t nBufferBytes,
                                      uint32_t nTimeoutMs, std::unique_ptr<ReadStream>& pStream) {
    (void)nTimeoutMs;  // ALSA opens without waiting
    std::string strPcmName;
    {
        // The name is copied out and the lock released before the open, so opening a device does
        // not block a listing.
        std::lock_guard<std::mutex> lock(m_devicesLock);
        if (nIndex >= m_vecPcmNames.size()) return capture_failure::kNoSuchDevice;
        strPcmName = m_vecPcmNames[nIndex];
    }
    return OpenAlsaRecordStream(strPcmName, format, nBufferBytes, pStream);
}
