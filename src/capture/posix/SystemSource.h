#pragma once
// The capture source the library runs on under Linux: the sources of a
// PulseAudio server when one answers, otherwise the ALSA devices that capture
// real sound. The environment setting VELMORIN_CAPTURE_BACKEND (alsa, pulse
// or auto; auto when unset or empty) is read at every listing; any other
// value lists no device.
#include <mutex>
#include <string>
#include <vector>

#include "capture/alsa/AlsaSource.h"
#include "capture/pulse/PulseSource.h"

class SystemSource : public CaptureSource {
public:
    enum class Choice { kAuto, kAlsa, kPulse, kInvalid };
    static Choice ChoiceFromText(const char* szText);
    // What is wrong with a setting (empty when it names a backend).
    static std::string ChoiceProblem(const char* szText);

    std::vector<CaptureDeviceInfo> ListDevices() override;
    std::string ListingName() override;
    std::string ListingProblem() override;
    // Not final while the server that auto or pulse asked gave no answer.
    bool ListingIsFinal() override;
    CaptureFailure Open(uint32_t nIndex, const CaptureFormat& format, uint32_t nBufferBytes) override;
    CaptureFailure Start(CaptureSink* pSink) override;
    void Stop() override;

private:
    // The source of the last listing; nullptr before one, or for a setting
    // that names no backend.
    CaptureSource* Listing();

    std::mutex m_choiceLock;
    PulseSource m_pulse;
    AlsaSource m_alsa;
    CaptureSource* m_pListing = nullptr;
    std::string m_strProblem;  // of the last listing's setting
    bool m_bFinal = false;
};
