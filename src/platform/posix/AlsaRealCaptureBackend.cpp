/*
 * Narrows the ALSA backend's device list to the PCMs that pass a capture probe, and renumbers them
 * from zero. An enumeration refreshes the inner backend first, then tests each PCM name by its
 * configured type and by a trial open, and keeps the inner numbers of those that pass. Name
 * lookups and opens translate a number through that table and hand the work to the inner backend.
 * The table is shared under one lock, is filled on first use, and is rebuilt whenever the devices
 * are counted, so a device number holds only until the next count.
 */
#include "platform/posix/AlsaRealCaptureBackend.h"

#include <alsa/asoundlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace platform {

namespace {

void QuietAlsaError(const char*, int, const char*, int, const char*, ...) {}

// ALSA reports a PCM that cannot be opened on standard error; a probe keeps it quiet.
class QuietAlsaErrors {
public:
    // The handler is global to ALSA, so the one found here is kept and put back on destruction.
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
    if (snd_config_search_definition(snd_config, "pcm", szPcmName, &pDefinition) < 0) return "";
    // A copy is needed: the string ALSA returns belongs to the definition, which is deleted before
    // the return.
    std::string strType;
    snd_config_t* pType = nullptr;
    const char* szType = nullptr;
    if (snd_config_search(pDefinition, "type", &pType) >= 0 && snd_config_get_string(pType, &szType) >= 0 &&
        szType != nullptr) {
        strType = szType;
    }
    snd_config_delete(pDefinition);
    return strType;
}

}  // namespace

bool AlsaRealCaptureBackend::JackServerRuns() {
    const char* szServer = std::getenv("JACK_DEFAULT_SERVER");
    // A variable that is set but empty counts as unset.
    const std::string strServer = szServer != nullptr && *szServer != '\0' ? szServer : "default";
    const std::string strUid = std::to_string(getuid());
    struct stat info {};
    // The server's socket: JACK 2's, then JACK 1's.
    return stat(("/dev/shm/jack_" + strServer + "_" + strUid + "_0").c_str(), &info) == 0 ||
           stat(("/dev/shm/jack-" + strUid + "/" + strServer + "/jack_0").c_str(), &info) == 0;
}

bool AlsaRealCaptureBackend::IsProbedType(const std::string& strType, bool bJackServerRuns) {
    return strType != "jack" || bJackServerRuns;
}

bool AlsaRealCaptureBackend::CanCaptureRealSound(const char* szPcmName) {
    // A JACK PCM is left out unopened when no JACK server runs: opening one
    // then prints the JACK client's errors on the host's standard error, past
    // ALSA's error handler.
    if (!IsProbedType(PcmConfigType(szPcmName), JackServerRuns())) return false;
    snd_pcm_t* pPcm = nullptr;
    const int nOpened = snd_pcm_open(&pPcm, szPcmName, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    // Busy means that the device exists and another client holds it, so it stays listed although
    // its type was not read.
    if (nOpened == -EBUSY) return true;
    if (nOpened < 0) return false;
    const bool bReal = snd_pcm_type(pPcm) != SND_PCM_TYPE_NULL;
    snd_pcm_close(pPcm);
    return bReal;
}

void AlsaRealCaptureBackend::EnumerateLocked() {
    m_vecAlsaDevices.clear();
    // Set even if nothing passes, so that lookups on an empty list do not probe every device
    // again.
    m_bEnumerated = true;
    // This count also renews the inner list, so it has to come before the numbers are stored.
    const uint32_t nAlsaDevices = m_alsa.GetDeviceCount();
    QuietAlsaErrors quiet;
    std::string strPcmName;
    for (uint32_t uAlsaDevice = 0; uAlsaDevice < nAlsaDevices; ++uAlsaDevice) {
        // If inner device 0 is the null PCM and 1 and 2 pass, the table is {1, 2} and our device 0
        // is inner device 1.
        if (m_alsa.GetPcmName(uAlsaDevice, strPcmName) && CanCaptureRealSound(strPcmName.c_str()))
            m_vecAlsaDevices.push_back(uAlsaDevice);
    }
}

uint32_t AlsaRealCaptureBackend::GetDeviceCount() {
    std::lock_guard<std::mutex> lock(m_devicesLock);
    EnumerateLocked();
    return static_cast<uint32_t>(m_vecAlsaDevices.size());
}

bool AlsaRealCaptureBackend::GetDeviceName(uint32_t uDevice, std::string& strName) {
    std::lock_guard<std::mutex> lock(m_devicesLock);
    if (!m_bEnumerated) EnumerateLocked();
    return uDevice < m_vecAlsaDevices.size() && m_alsa.GetDeviceName(m_vecAlsaDevices[uDevice], strName);
}

bool AlsaRealCaptureBackend::GetSourceName(uint32_t uDevice, std::string& strName) {
    std::lock_guard<std::mutex> lock(m_devicesLock);
    if (!m_bEnumerated) EnumerateLocked();
    return uDevice < m_vecAlsaDevices.size() && m_alsa.GetPcmName(m_vecAlsaDevices[uDevice], strName);
}

MMRESULT AlsaRealCaptureBackend::OpenStream(uint32_t uDevice, const WAVEFORMATEX& format,
                                            std::unique_ptr<CaptureStream>& pStream) {
    uint32_t uAlsaDevice = 0;
    {
        // The lock covers only the translation, so a slow open does not hold up other callers'
        // lookups.
        std::lock_guard<std::mutex> lock(m_devicesLock);
        if (!m_bEnumerated) EnumerateLocked();
        if (uDevice >= m_vecAlsaDevices.size()) return MMSYSERR_BADDEVICEID;
        uAlsaDevice = m_vecAlsaDevices[uDevice];
    }
    return m_alsa.OpenStream(uAlsaDevice, format, pStream);
}

}  // namespace platform
