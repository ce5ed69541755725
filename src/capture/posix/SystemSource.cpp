/*
 * Chooses between two capture sources at each listing and passes Open and Start on to the one
 * listed last. A listing must therefore come first; without a chosen source both calls fail with
 * kNoSuchDevice. m_choiceLock guards the choice, its problem text and the final flag. A listing
 * holds it throughout, while Open and Start release it before they call the source.
 */
#include "capture/posix/SystemSource.h"

#include <cstdlib>
#include <cstring>

#include "capture/CaptureFailures.h"

SystemSource::Choice SystemSource::ChoiceFromText(const char* szText) {
    // The comparison is exact, so "ALSA" in capitals is invalid.
    if (szText == nullptr || *szText == '\0' || std::strcmp(szText, "auto") == 0) return Choice::kAuto;
    if (std::strcmp(szText, "alsa") == 0) return Choice::kAlsa;
    if (std::strcmp(szText, "pulse") == 0) return Choice::kPulse;
    return Choice::kInvalid;
}

std::string SystemSource::ChoiceProblem(const char* szText) {
    if (ChoiceFromText(szText) != Choice::kInvalid) return "";
    // szText is not null here, since null counts as auto and has returned above.
    return std::string("VELMORIN_CAPTURE_BACKEND=\"") + szText + "\" is not alsa, pulse or auto";
}

std::vector<CaptureDeviceInfo> SystemSource::ListDevices() {
    std::lock_guard<std::mutex> lock(m_choiceLock);
    const char* szChoice = std::getenv("VELMORIN_CAPTURE_BACKEND");
    m_strProblem = ChoiceProblem(szChoice);
    // Taken as final unless the pulse or auto case below finds otherwise.
    m_bFinal = true;
    switch (ChoiceFromText(szChoice)) {
        case Choice::kInvalid:
            m_pListing = nullptr;
            return {};
        case Choice::kAlsa:
            m_pListing = &m_alsa;
            return m_alsa.ListDevices();
        case Choice::kPulse:
            m_pListing = &m_pulse;
            {
                std::vector<CaptureDeviceInfo> vecDevices = m_pulse.ListDevices();
                m_bFinal = m_pulse.ListingIsFinal();
                return vecDevices;
            }
        case Choice::kAuto:
            break;
    }
    std::vector<CaptureDeviceInfo> vecSources = m_pulse.ListDevices();
    // A server that answers with no sources still wins: the empty list is returned as final, and
    // ALSA is not asked.
    if (m_pulse.ServerAnswered()) {
        m_pListing = &m_pulse;
        return vecSources;
    }
    m_pListing = &m_alsa;
    std::vector<CaptureDeviceInfo> vecDevices = m_alsa.ListDevices();
    // ALSA found nothing either: a server that answers later may.
    m_bFinal = !vecDevices.empty();
    return vecDevices;
}

CaptureSource* SystemSource::Listing() {
    std::lock_guard<std::mutex> lock(m_choiceLock);
    return m_pListing;
}

std::string SystemSource::ListingName() {
    CaptureSource* pListing = Listing();
    return pListing != nullptr ? pListing->ListingName() : "no backend";
}

std::string SystemSource::ListingProblem() {
    std::lock_guard<std::mutex> lock(m_choiceLock);
    return m_strProblem;
}

bool SystemSource::ListingIsFinal() {
    std::lock_guard<std::mutex> lock(m_choiceLock);
    return m_bFinal;
}

CaptureFailure SystemSource::Open(uint32_t nIndex, const CaptureFormat& format, uint32_t nBufferBytes) {
    CaptureSource* pListing = Listing();
    return pListing != nullptr ? pListing->Open(nIndex, format, nBufferBytes) : capture_failure::kNoSuchDevice;
}

CaptureFailure SystemSource::Start(CaptureSink* pSink) {
    CaptureSource* pListing = Listing();
    return pListing != nullptr ? pListing->Start(pSink) : capture_failure::kNoSuchDevice;
}

void SystemSource::Stop() {
    // Both are stopped, because a listing since the start may have changed m_pListing while the
    // other source records.
    m_pulse.Stop();
    m_alsa.Stop();
}
