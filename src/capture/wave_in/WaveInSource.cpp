#include "capture/wave_in/WaveInSource.h"

#include "capture/CaptureFailures.h"
#include "capture/WaveInDevice.h"
#include "capture/WaveInDeviceList.h"
#include "platform/WaveIn.h"

std::vector<CaptureDeviceInfo> WaveInSource::ListDevices() {
    std::vector<CaptureDeviceInfo> vecDevices;
    for (const WaveInDevice* pDevice : GetWaveInDevices()) {
        vecDevices.push_back(
            {pDevice->m_uDeviceID, pDevice->m_caps.szPname, platform::WaveInSourceName(pDevice->m_uDeviceID)});
    }
    return vecDevices;
}

std::string WaveInSource::ListingName() { return platform::WaveInListingName(); }

std::string WaveInSource::ListingProblem() { return platform::WaveInListingProblem(); }

CaptureFailure WaveInSource::Open(uint32_t nIndex, const CaptureFormat& format, uint32_t nBufferBytes) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (WaveInDevice* pDevice : GetWaveInDevices()) {
        if (pDevice->m_uDeviceID != nIndex) continue;
        // The recorder keeps a buffer size that does not fit its field; the
        // start sequence has refused such sizes before.
        pDevice->SetFormat(static_cast<int32_t>(format.nSamplesPerSec), format.nChannels, format.nBitsPerSample,
                           static_cast<int32_t>(nBufferBytes));
        m_pDevice = pDevice;
        return nullptr;
    }
    return capture_failure::kNoSuchDevice;
}

CaptureFailure WaveInSource::Start(CaptureSink* pSink) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_pDevice == nullptr) return capture_failure::kNoSuchDevice;
    try {
        m_pDevice->Start(pSink);
    } catch (const char* szFailure) {
        return szFailure;
    }
    return nullptr;
}

void WaveInSource::Stop() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_pDevice != nullptr) m_pDevice->Stop();
}
