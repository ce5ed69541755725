/*
 * Chooses a capture backend at each enumeration and passes the other device calls to the one
 * chosen last. GetDeviceCount sets both the listing pointer and the problem text under one mutex.
 * Listing hands out that pointer and enumerates first if there has been no enumeration, so device
 * numbers refer to the backend that was last counted.
 */
#include "platform/posix/SystemCaptureBackend.h"

#include <cstdlib>
#include <cstring>

namespace platform {

SystemCaptureBackend::Choice SystemCaptureBackend::ChoiceFromText(const char* szText) {
    if (szText == nullptr || *szText == '\0' || std::strcmp(szText, "auto") == 0) return Choice::kAuto;
    if (std::strcmp(szText, "alsa") == 0) return Choice::kAlsa;
    if (std::strcmp(szText, "pulse") == 0) return Choice::kPulse;
    return Choice::kInvalid;
}

// Lists nothing: a setting that names no backend is not taken for another one.
class NoCaptureBackend : public CaptureBackend {
public:
    uint32_t GetDeviceCount() override { return 0; }
    bool GetDeviceName(uint32_t, std::string&) override { return false; }
    MMRESULT OpenStream(uint32_t, const WAVEFORMATEX&, std::unique_ptr<CaptureStream>&) override {
        return MMSYSERR_BADDEVICEID;
    }
    std::string ListingName() override { return "no backend"; }
};

std::string SystemCaptureBackend::ChoiceProblem(const char* szText) {
    if (ChoiceFromText(szText) != Choice::kInvalid) return "";
    // Only kInvalid gets here, and a null text counts as kAuto, so szText is not null when it is
    // appended.
    return std::string("VELMORIN_CAPTURE_BACKEND=\"") + szText + "\" is not alsa, pulse or auto";
}

uint32_t SystemCaptureBackend::GetDeviceCount() {
    // Held for the whole enumeration, so Listing in another thread waits until the choice has been
    // made.
    std::lock_guard<std::mutex> lock(m_choiceLock);
    const char* szChoice = std::getenv("VELMORIN_CAPTURE_BACKEND");
    m_strProblem = ChoiceProblem(szChoice);
    switch (ChoiceFromText(szChoice)) {
        case Choice::kInvalid: {
            // Static because m_pListing still points to it after this call.
            static NoCaptureBackend s_none;
            m_pListing = &s_none;
            return 0;
        }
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
    // Asked after the count, to tell a server without sources from no server at all. The first
    // keeps PulseAudio with a count of 0; only the second falls through to ALSA.
    if (m_pulse.ServerAnswered()) {
        m_pListing = &m_pulse;
        return nSources;
    }
    m_pListing = &m_alsa;
    return m_alsa.GetDeviceCount();
}

CaptureBackend& SystemCaptureBackend::Listing() {
    {
        // The inner block frees the lock before GetDeviceCount takes the same mutex, which is not
        // recursive and would deadlock.
        std::lock_guard<std::mutex> lock(m_choiceLock);
        if (m_pListing != nullptr) return *m_pListing;
    }
    GetDeviceCount();
    std::lock_guard<std::mutex> lock(m_choiceLock);
    // Each way GetDeviceCount can return has set the pointer, and nothing sets it back to null.
    // The reference stays usable after the lock is gone, since it names a member or a static
    // object.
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

bool SystemCaptureBackend::GetSourceName(uint32_t uDevice, std::string& strName) {
    return Listing().GetSourceName(uDevice, strName);
}

std::string SystemCaptureBackend::ListingProblem() {
    std::lock_guard<std::mutex> lock(m_choiceLock);
    return m_strProblem;
}

bool SystemCaptureBackend::GetServerSourceName(uint32_t uDevice, std::string& strName) {
    return Listing().GetServerSourceName(uDevice, strName);
}

}  // namespace platform
