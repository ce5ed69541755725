/*
 * Compares the frames counted since a start time with those the clock has reached by now; Start
 * must come first, as it sets that time.
 */
#include "capture/loopback/SilencePacer.h"

SilencePacer::SilencePacer(uint32_t nSamplesPerSec, uint32_t nLagFrames)
    : m_nSamplesPerSec(nSamplesPerSec), m_nLagFrames(nLagFrames) {}

void SilencePacer::Start(uint64_t nNowUs) {
    m_nStartUs = nNowUs;
    m_nFrames = 0;
}

uint64_t SilencePacer::FramesAt(uint64_t nNowUs) const {
    if (nNowUs <= m_nStartUs) return 0;
    return (nNowUs - m_nStartUs) * m_nSamplesPerSec / 1000000u;
}

void SilencePacer::OnFrames(uint64_t nFrames, uint64_t nNowUs) {
    m_nFrames += nFrames;
    const uint64_t nClockFrames = FramesAt(nNowUs);
    if (m_nFrames > nClockFrames && m_nSamplesPerSec > 0) {
        // Ahead of the clock: the clock restarts where the stream is.
        const uint64_t nSpanUs = m_nFrames * 1000000u / m_nSamplesPerSec;
        // With 960 frames counted 10 ms after the start at 48000 Hz, the span is 20 ms, so the
        // start moves 10 ms back.
        m_nStartUs = nSpanUs < nNowUs ? nNowUs - nSpanUs : 0;
    }
}

uint64_t SilencePacer::SilentFramesDue(uint64_t nNowUs) const {
    const uint64_t nClockFrames = FramesAt(nNowUs);
    // With a lag of 4800 frames at 48000 Hz, 150 ms without frames put the clock at 7200, so 2400
    // are due. This check also keeps the unsigned subtraction below from wrapping.
    if (nClockFrames <= m_nFrames + m_nLagFrames) return 0;
    return nClockFrames - m_nLagFrames - m_nFrames;
}
