#pragma once
// The ALSA capture devices that can capture real sound: the "pcm" name hints
// that can capture, in hint order, without `null` and the other pseudo
// devices, which yield zeros as fast as they are read or cannot be opened at
// all (plugins with no slave, a sound server that is not running).
#include <mutex>
#include <string>
#include <vector>

#include "capture/StreamSource.h"

class AlsaSource : public StreamSource {
public:
    ~AlsaSource() override { Stop(); }

    std::vector<CaptureDeviceInfo> ListDevices() override;
    std::string ListingName() override { return "ALSA"; }
    CaptureFailure OpenStream(uint32_t nIndex, const CaptureFormat& format, uint32_t nBufferBytes, uint32_t nTimeoutMs,
                              std::unique_ptr<ReadStream>& pStream) override;

    // A hint is a capture device when its IOID is absent or "Input".
    static bool IsCaptureHint(const char* szIoid);
    // Opens the PCM for capture to see what it is: a device in use elsewhere
    // counts as real, one that cannot be opened or is of the null type does not.
    // JACK devices are neither opened nor listed while no JACK server runs.
    static bool CanCaptureRealSound(const char* szPcmName);
    // Whether a PCM of this configuration type is opened to be probed at all.
    static bool IsProbedType(const std::string& strType, bool bJackServerRuns);
    // Whether this user's JACK server ($JACK_DEFAULT_SERVER, else "default")
    // has its socket in /dev/shm.
    static bool JackServerRuns();

private:
    std::mutex m_devicesLock;
    std::vector<std::string> m_vecPcmNames;  // by device number
};
