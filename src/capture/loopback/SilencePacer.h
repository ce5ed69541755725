#pragma once
// Keeps a loopback's stream at its pace while the system delivers no packets
// (Windows sends none while nothing plays): once the delivered frames fall
// behind the clock by more than the allowed lag, the missing frames are due
// as silence. Frames that arrive ahead of the clock move its start instead,
// so that a late packet never makes the next gap count twice.
#include <cstdint>

class SilencePacer {
public:
    // nLagFrames: how far the packets may fall behind before silence fills in.
    SilencePacer(uint32_t nSamplesPerSec, uint32_t nLagFrames);

    // The stream starts at nNowUs (microseconds on a steady clock).
    void Start(uint64_t nNowUs);
    // nFrames frames, real or filled in, went to the stream.
    void OnFrames(uint64_t nFrames, uint64_t nNowUs);
    // Frames of silence that bring the stream back to the clock at nNowUs
    // less the allowed lag; 0 when the packets keep up.
    uint64_t SilentFramesDue(uint64_t nNowUs) const;

private:
    uint64_t FramesAt(uint64_t nNowUs) const;

    uint32_t m_nSamplesPerSec;
    uint32_t m_nLagFrames;
    uint64_t m_nStartUs = 0;
    uint64_t m_nFrames = 0;  // delivered since the start
};
