#pragma once
// Capture from the sources of a running PulseAudio server (PipeWire's
// PulseAudio service too): what a desktop user means by "the PC's sound".
#include <mutex>
#include <string>
#include <vector>

#include "platform/CaptureBackend.h"

namespace platform {

class PulseCaptureBackend : public CaptureBackend {
public:
    // The server's sources: the monitor of the default output first, then the
    // others in the server's order. None when no server answers.
    uint32_t GetDeviceCount() override;
    bool GetDeviceName(uint32_t uDevice, std::string& strName) override;
    // A record stream on the source in exactly the given format, corked until
    // Start; WAVERR_BADFORMAT when the server cannot take the format.
    MMRESULT OpenStream(uint32_t uDevice, const WAVEFORMATEX& format, std::unique_ptr<CaptureStream>& pStream) override;
    std::string ListingName() override;
    bool GetSourceName(uint32_t uDevice, std::string& strName) override;
    bool GetServerSourceName(uint32_t uDevice, std::string& strName) override;

    // Whether a server answered the last enumeration.
    bool ServerAnswered();
    // The address of the server that answered the last enumeration.
    std::string ServerName();

    struct Source {
        std::string strName;         // the server's source name
        std::string strDescription;  // what a user sees
    };
    // The listing order: the monitor of the default output first, then the
    // other sources in the server's order.
    static std::vector<Source> ListingOrder(std::vector<Source> vecSources, const std::string& strDefaultMonitor);

private:
    void EnumerateLocked();

    std::mutex m_devicesLock;
    std::vector<Source> m_vecSources;
    bool m_bEnumerated = false;
    bool m_bServerAnswered = false;
    std::string m_strServer;
};

}  // namespace platform
