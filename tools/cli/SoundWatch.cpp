/*
 * Notes when a capture device last delivered sound, so that SilentMs can tell how long it has been
 * silent. Start tries the server's peaks first and otherwise records, with OnCapturedData checking
 * each buffer; both ways write m_nLastSoundTick.
 */
#include "SoundWatch.h"

#include "capture/WaveInDevice.h"
#include "platform/Clock.h"

bool SoundWatch::Start(WaveInDevice& device, int32_t nRate, uint32_t nChannels, uint32_t nBits) {
    Stop();
    m_nBits = nBits;
    // Set before either way starts, so silence counts from now.
    m_nLastSoundTick = platform::GetTickCount();
    if (m_peaks.Start(device.m_uDeviceID, &m_nLastSoundTick)) {
        m_bPeaks = true;
        return true;
    }
    // A quarter of a second per buffer.
    const int64_t nBufferBytes = static_cast<int64_t>(nRate) * nChannels * (nBits / 8) / 4;
    // 44100 Hz, 2 channels and 16 bits give 176400 / 4 = 44100 bytes.
    if (nBufferBytes <= 0 || nBufferBytes > WaveInDevice::kMaxBufferBytes) return false;
    device.SetFormat(nRate, nChannels, nBits, static_cast<int32_t>(nBufferBytes));
    try {
        device.Start(this);
    } catch (const char*) {
        return false;
    }
    // Set only after a successful start, so Stop leaves a device that failed alone.
    m_pDevice = &device;
    return true;
}

void SoundWatch::Stop() {
    m_peaks.Stop();
    m_bPeaks = false;
    if (m_pDevice != nullptr) m_pDevice->Stop();
    m_pDevice = nullptr;
}

uint32_t SoundWatch::SilentMs() const { return platform::MsSince(m_nLastSoundTick); }

bool SoundWatch::IsSilence(const char* pData, uint32_t nBytes, uint32_t nBits) {
    const char chSilence = nBits == 8 ? static_cast<char>(0x80) : 0;
    for (uint32_t i = 0; i < nBytes; ++i) {
        if (pData[i] != chSilence) return false;
    }
    return true;
}

void SoundWatch::OnCapturedData(const char* pData, uint32_t nBytes) {
    if (!IsSilence(pData, nBytes, m_nBits)) m_nLastSoundTick = platform::GetTickCount();
}
