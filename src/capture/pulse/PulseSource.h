#pragma once
// Capture from the sources of a running PulseAudio server (PipeWire's
// PulseAudio service too): what a desktop user means by "the PC's sound".
#include <mutex>
#include <string>
#include <vector>

#include "capture/StreamSource.h"

class PulseSource : public StreamSource {
public:
    ~PulseSource() override { Stop(); }

    // The server's sources: the monitor of the default output first, then the
    // others in the server's order. None when no server answers.
    std::vector<CaptureDeviceInfo> ListDevices() override;
    std::string ListingName() override;
    std::string ListingProblem() override;
    // Final once a server answered.
    bool ListingIsFinal() override { return ServerAnswered(); }
    CaptureFailure OpenStream(uint32_t nIndex, const CaptureFormat& format, uint32_t nBufferBytes, uint32_t nTimeoutMs,
                              std::unique_ptr<ReadStream>& pStream) override;

    // Whether a server answered the last listing.
    bool ServerAnswered();

    struct Source {
        std::string strName;         // the server's source name
        std::string strDescription;  // what a user sees
    };
    // The listing order: the monitor of the default output first, then the
    // other sources in the server's order.
    static std::vector<Source> ListingOrder(std::vector<Source> vecSources, const std::string& strDefaultMonitor);

private:
    std::mutex m_devicesLock;
    std::vector<Source> m_vecSources;
    bool m_bServerAnswered = false;
    std::string m_strServer;
};
