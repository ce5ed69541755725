#pragma once
// Watches the sound of a capture device beside the library and notes whether
// anything but silence arrives. A sound server's source is watched through
// the server's peak detection, which costs next to nothing; any other device
// by a second, independent recording from it (this program's own copy of the
// capture code). A device that cannot be opened twice (a busy hardware
// device) is not watched.
#include <atomic>
#include <cstdint>

#include "PeakWatch.h"
#include "capture/CaptureSink.h"

#include "capture/CaptureDeviceList.h"

class SoundWatch : private CaptureSink {
public:
    SoundWatch() = default;
    ~SoundWatch() { Stop(); }
    SoundWatch(const SoundWatch&) = delete;
    SoundWatch& operator=(const SoundWatch&) = delete;

    // Records from the device in the stream's format; false when it cannot.
    bool Start(const ListedCaptureDevice& device, int32_t nRate, uint32_t nChannels, uint32_t nBits);
    void Stop();

    bool Watching() const { return m_pSource != nullptr || m_bPeaks; }
    // Takes in what the sound server's peak detection sent since the last
    // call; call it before SilentMs, on the caller's own loop.
    void Poll() {
        if (m_bPeaks) m_peaks.Poll();
    }
    // Milliseconds since the last sound, or since the start when none came.
    uint32_t SilentMs() const;

    // Whether a buffer holds only silence: zeros, or 0x80 for unsigned 8-bit samples.
    static bool IsSilence(const char* pData, uint32_t nBytes, uint32_t nBits);

private:
    void OnCapturedData(const char* pData, uint32_t nBytes) override;

    CaptureSource* m_pSource = nullptr;
    PeakWatch m_peaks;
    bool m_bPeaks = false;
    uint32_t m_nBits = 16;
    std::atomic<uint32_t> m_nLastSoundTick{0};
};
