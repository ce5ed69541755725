#pragma once
// The real capture backend: ALSA PCM capture devices.
#include <mutex>
#include <string>
#include <vector>

#include "platform/CaptureBackend.h"

namespace platform {

class AlsaCaptureBackend : public CaptureBackend {
public:
    // Devices are the "pcm" name hints that can capture, in hint order.
    uint32_t GetDeviceCount() override;
    bool GetDeviceName(uint32_t uDevice, std::string& strName) override;
    // The ALSA PCM name behind a device of the last enumeration; false when none.
    bool GetPcmName(uint32_t uDevice, std::string& strPcmName);
    // Interleaved capture in exactly the given format; WAVERR_BADFORMAT when
    // the device refuses it.
    MMRESULT OpenStream(uint32_t uDevice, const WAVEFORMATEX& format, std::unique_ptr<CaptureStream>& pStream) override;

    // A hint is a capture device when its IOID is absent or "Input".
    static bool IsCaptureHint(const char* szIoid);
    // The first line of the description (the PCM name when there is none),
    // cut to 31 bytes without splitting a UTF-8 character.
    static std::string ProductName(const char* szDescription, const char* szPcmName);

private:
    struct Device {
        std::string strPcmName;
        std::string strProductName;
    };

    void EnumerateLocked();

    std::mutex m_devicesLock;
    std::vector<Device> m_vecDevices;
    bool m_bEnumerated = false;
};

}  // namespace platform
