#pragma once
// The capture backend the library runs on: the sources of a PulseAudio server
// when one answers, otherwise the ALSA devices that capture real sound. The
// environment setting VELMORIN_CAPTURE_BACKEND (alsa, pulse or auto; auto when
// unset or empty) is read at every enumeration; any other value lists no device.
#include <mutex>
#include <string>

#include "platform/posix/AlsaRealCaptureBackend.h"
#include "platform/posix/PulseCaptureBackend.h"

namespace platform {

class SystemCaptureBackend : public CaptureBackend {
public:
    enum class Choice { kAuto, kAlsa, kPulse, kInvalid };
    static Choice ChoiceFromText(const char* szText);
    // What is wrong with a setting (empty when it names a backend).
    static std::string ChoiceProblem(const char* szText);

    uint32_t GetDeviceCount() override;
    bool GetDeviceName(uint32_t uDevice, std::string& strName) override;
    MMRESULT OpenStream(uint32_t uDevice, const WAVEFORMATEX& format, std::unique_ptr<CaptureStream>& pStream) override;
    std::string ListingName() override;
    bool GetSourceName(uint32_t uDevice, std::string& strName) override;
    std::string ListingProblem() override;
    bool GetServerSourceName(uint32_t uDevice, std::string& strName) override;

private:
    // The backend of the last enumeration; enumerates first when there was none.
    CaptureBackend& Listing();

    std::mutex m_choiceLock;
    PulseCaptureBackend m_pulse;
    AlsaRealCaptureBackend m_alsa;
    CaptureBackend* m_pListing = nullptr;
    std::string m_strProblem;  // of the last enumeration's setting
};

}  // namespace platform
