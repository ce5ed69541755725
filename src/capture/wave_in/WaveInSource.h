#pragma once
// The wave-in devices as a capture source: the recorder WaveInDevice of each
// device the system's wave-in lists, enumerated once.
#include <mutex>
#include <string>
#include <vector>

#include "capture/CaptureSource.h"

class WaveInDevice;

class WaveInSource : public CaptureSource {
public:
    // The devices stop with their list (WaveInDeviceList.h), which may be
    // gone by the time this goes.
    ~WaveInSource() override = default;

    std::vector<CaptureDeviceInfo> ListDevices() override;
    std::string ListingName() override;
    std::string ListingProblem() override;
    CaptureFailure Open(uint32_t nIndex, const CaptureFormat& format, uint32_t nBufferBytes) override;
    // The recorder's failure texts.
    CaptureFailure Start(CaptureSink* pSink) override;
    void Stop() override;

private:
    std::mutex m_lock;
    WaveInDevice* m_pDevice = nullptr;  // opened or recording; lives as long as the device list
};
