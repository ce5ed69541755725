/*
 * Keeps the tick of the last sound, fed either by the server's peaks or by buffers of a second
 * recording. Start tries the peaks first and falls back to recording; SilentMs measures from the
 * tick.
 */
#include "SoundWatch.h"

#include "capture/CaptureRequest.h"
#include "platform/Clock.h"

bool SoundWatch::Start(const ListedCaptureDevice& device, int32_t nRate, uint32_t nChannels, uint32_t nBits) {
    Stop();
    m_nBits = nBits;
    // Set before either source starts, so silence counts from now and an early sound is not
    // overwritten.
    m_nLastSoundTick = platform::GetTickCount();
    if (device.info.bServerSource && m_peaks.Start(device.info.strSystemName, &m_nLastSoundTick)) {
        m_bPeaks = true;
        return true;
    }
    // A quarter of a second per buffer.
    const int64_t nBufferBytes = static_cast<int64_t>(nRate) * nChannels * (nBits / 8) / 4;
    CaptureFormat format;
    // 44100 Hz, two channels and 16 bits give 44100 bytes. The size is checked in 64 bits before
    // it is narrowed.
    if (nBufferBytes <= 0 || nBufferBytes > kMaxCaptureBufferBytes ||
        !CaptureRequestFits(nRate, static_cast<int32_t>(nChannels), static_cast<int32_t>(nBits),
                            static_cast<int32_t>(nBufferBytes), &format)) {
        return false;
    }
    // A null result means success here.
    if (device.pSource->Open(device.nSourceIndex, format, static_cast<uint32_t>(nBufferBytes)) != nullptr ||
        device.pSource->Start(this) != nullptr) {
        device.pSource->Stop();
        return false;
    }
    m_pSource = device.pSource;
    return true;
}

void SoundWatch::Stop() {
    m_peaks.Stop();
    m_bPeaks = false;
    if (m_pSource != nullptr) m_pSource->Stop();
    m_pSource = nullptr;
}

uint32_t SoundWatch::SilentMs() const { return platform::MsSince(m_nLastSoundTick); }

bool SoundWatch::IsSilence(const char* pData, uint32_t nBytes, uint32_t nBits) {
    // An empty buffer counts as silence.
    const char chSilence = nBits == 8 ? static_cast<char>(0x80) : 0;
    for (uint32_t i = 0; i < nBytes; ++i) {
        if (pData[i] != chSilence) return false;
    }
    return true;
}

void SoundWatch::OnCapturedData(const char* pData, uint32_t nBytes) {
    if (!IsSilence(pData, nBytes, m_nBits)) m_nLastSoundTick = platform::GetTickCount();
}
