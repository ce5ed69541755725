#include "platform/posix/SystemCaptureBackend.h"

#include <cstdlib>
#include <cstring>

namespace platform {

SystemCaptureBackend::Choice SystemCaptureBackend::ChoiceFromText(const char* szText) {
    if (szText == nullptr) return Choice::kAuto;
    if (std::strcmp(szText, "alsa") == 0) return Choice::kAlsa;
    if (std::strcmp(szText, "pulse") == 0) return Choice::kPulse;
    return Choice::kAuto;
}

uint32_t SystemCaptureBackend::GetDeviceCount() {
    std::lock_guard<std::mutex> lock(m_choiceLock);
    switch (ChoiceFromText(std::getenv("VELMORIN_CAPTURE_BACKEND"))) {
        case Choice::kAlsa:
            m_pListing = &m_alsa;
            return m_alsa.GetDeviceCount();
        case Choice::kPulse:
            m_pListing = &m_pulse;
            return m_pulse.GetDeviceCount();
        case Choice::kAuto:
            break;
    }
    const uint32_t nSources = m_pulse.GetDeviceCount();
    if (m_pulse.ServerAnswered()) {
        m_pListing = &m_pulse;
        return nSources;
    }
    m_pListing = &m_alsa;
    return m_alsa.GetDeviceCount();
}

CaptureBackend& SystemCaptureBackend::Listing() {
    {
        std::lock_guard<std::mutex> lock(m_choiceLock);
        if (m_pListing != nullptr) return *m_pListing;
    }
    GetDeviceCount();
    std::lock_guard<std::mutex> lock(m_choiceLock);
    return *m_pListing;
}

bool SystemCaptureBackend::GetDeviceName(uint32_t uDevice, std::string& strName) {
    return Listing().GetDeviceName(uDevice, strName);
}

MMRESULT SystemCaptureBackend::OpenStream(uint32_t uDevice, const WAVEFORMATEX& format,
                                          std::unique_ptr<CaptureStream>& pStream) {
    return Listing().OpenStream(uDevice, format, pStream);
}

std::string SystemCaptureBackend::ListingName() { return Listing().ListingName(); }

bool SystemCaptureBackend::GetServerSourceName(uint32_t uDevice, std::string& strName) {
    return Listing().GetServerSourceName(uDevice, strName);
}

}  // namespace platform
