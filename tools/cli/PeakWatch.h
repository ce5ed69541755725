#pragma once
// Watches a sound server's source for sound through the server's own peak
// detection: one peak value a second, a few bytes, instead of a
// second recording of the audio. It has no thread: the caller takes the peaks
// that came in with Poll, on a loop it runs anyway. On a system without a
// sound server (and on Windows) it never starts, and the caller records a
// second time instead.
#include <atomic>
#include <cstdint>
#include <string>

class PeakWatch {
public:
    PeakWatch() = default;
    ~PeakWatch() { Stop(); }
    PeakWatch(const PeakWatch&) = delete;
    PeakWatch& operator=(const PeakWatch&) = delete;

    // Watches the sound server's source strSource: each peak above zero
    // stores the tick count in *pLastSoundTick. False when it cannot.
    bool Start(const std::string& strSource, std::atomic<uint32_t>* pLastSoundTick);
    // Takes the peaks that have come in since the last call, without waiting.
    void Poll();
    void Stop();

private:
    struct Session;
    Session* m_pSession = nullptr;
};
