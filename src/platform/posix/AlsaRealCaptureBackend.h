#pragma once
// The ALSA capture devices that can capture real sound: the hint devices of
// the ALSA backend without `null` and the other pseudo devices, which yield
// zeros as fast as they are read or cannot be opened at all (plugins with no
// slave, a sound server that is not running).
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/AlsaCaptureBackend.h"

namespace platform {

class AlsaRealCaptureBackend : public CaptureBackend {
public:
    uint32_t GetDeviceCount() override;
    bool GetDeviceName(uint32_t uDevice, std::string& strName) override;
    MMRESULT OpenStream(uint32_t uDevice, const WAVEFORMATEX& format, std::unique_ptr<CaptureStream>& pStream) override;
    std::string ListingName() override { return "ALSA"; }
    // The ALSA PCM name (what `arecord -D` takes).
    bool GetSourceName(uint32_t uDevice, std::string& strName) override;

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
    void EnumerateLocked();

    std::mutex m_devicesLock;
    AlsaCaptureBackend m_alsa;
    std::vector<uint32_t> m_vecAlsaDevices;  // our device number -> the ALSA backend's
    bool m_bEnumerated = false;
};

}  // namespace platform
