/*
 * Synthesizes a repeatable test tune and finds it again in a recording. GenerateDemoMusic computes
 * each frame from its time alone: it picks a melody and a bass note from the tables, shapes both
 * with Envelope, mixes and fades them, and writes clamped samples from ToSample. FindPlayedAudio
 * then searches a capture for an exact byte copy, so audio that was resampled or changed in volume
 * is not found.
 */
#include "DemoMusic.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979323846;

// A simple tune in A minor: note frequencies (Hz), each an eighth of a bar.
const double kMelody[] = {440.00, 523.25, 659.25, 587.33, 523.25, 493.88, 440.00, 329.63,
                          349.23, 440.00, 523.25, 493.88, 440.00, 415.30, 440.00, 0.0};
// Bass notes last two melody notes, so 8 of them at 0.5 s and 16 melody notes at 0.25 s both
// repeat every 4 s.
const double kBass[] = {110.00, 110.00, 87.31, 87.31, 130.81, 130.81, 98.00, 98.00};

// Starts and ends each note at zero, because the phase restarts with every note and would
// otherwise jump audibly.
double Envelope(double t, double dLength) {
    const double dAttack = 0.01, dRelease = 0.05;
    if (t < dAttack) return t / dAttack;
    if (t > dLength - dRelease) return std::fmax(0.0, (dLength - t) / dRelease);
    return 1.0 - 0.3 * (t / dLength);
}

// Clamps before the cast, since converting an out-of-range double to int16_t is undefined.
int16_t ToSample(double dValue) {
    const double dScaled = std::round(dValue * 32767.0);
    return static_cast<int16_t>(std::fmax(-32768.0, std::fmin(32767.0, dScaled)));
}

}  // namespace

std::string GenerateDemoMusic(int nSeconds, int nRate, int nChannels) {
    const double dNote = 0.25;  // seconds per melody note
    // Widened before multiplying, so the frame count cannot overflow int.
    const long long nFrames = static_cast<long long>(nSeconds) * nRate;
    std::string strPcm(static_cast<size_t>(nFrames * nChannels * 2), '\0');
    char* pOut = &strPcm[0];
    const size_t nMelody = sizeof kMelody / sizeof kMelody[0];
    const size_t nBass = sizeof kBass / sizeof kBass[0];
    for (long long i = 0; i < nFrames; ++i) {
        const double t = static_cast<double>(i) / nRate;
        const size_t nNote = static_cast<size_t>(t / dNote);
        // Time within the note: at t = 0.6 s, nNote is 2 (659.25 Hz) and tNote is 0.1 s.
        const double tNote = t - static_cast<double>(nNote) * dNote;
        const double dFreq = kMelody[nNote % nMelody];
        double dLead = 0.0;
        // A frequency of 0 is a rest, leaving only the bass.
        if (dFreq > 0.0) {
            const double dPhase = 2.0 * kPi * dFreq * tNote;
            dLead =
                (std::sin(dPhase) + 0.35 * std::sin(2 * dPhase) + 0.15 * std::sin(3 * dPhase)) * Envelope(tNote, dNote);
        }
        const size_t nBassNote = static_cast<size_t>(t / (2 * dNote));
        const double tBass = t - static_cast<double>(nBassNote) * 2 * dNote;
        const double dBass = std::sin(2.0 * kPi * kBass[nBassNote % nBass] * tBass) * Envelope(tBass, 2 * dNote);
        // Fade in and out over the whole piece so it starts and ends softly.
        const double dTotal = static_cast<double>(nSeconds);
        // Full level is reached after 0.049 s, and the last 0.2 s falls towards zero.
        const double dFade = std::fmin(1.0, std::fmin(t / 0.05 + 0.02, (dTotal - t) / 0.2));
        const double dMix = (0.28 * dLead + 0.22 * dBass) * dFade;
        for (int c = 0; c < nChannels; ++c) {
            // A little stereo spread: the lead leans left, the bass right.
            const double dPan = nChannels == 2 ? (c == 0 ? 1.1 : 0.9) : 1.0;
            const int16_t nSample = ToSample(dMix * dPan);
            *pOut++ = static_cast<char>(nSample & 0xFF);
            *pOut++ = static_cast<char>((nSample >> 8) & 0xFF);
        }
    }
    return strPcm;
}

long long FindPlayedAudio(const std::string& strCaptured, const std::string& strPlayed, int nFrameBytes) {
    if (nFrameBytes <= 0 || strPlayed.empty() || strCaptured.size() < strPlayed.size()) return -1;
    const size_t nFrame = static_cast<size_t>(nFrameBytes);
    // The played audio starts with a non-zero frame; silence before it is zeros.
    size_t nFirstPlayed = 0;
    while (nFirstPlayed < strPlayed.size() && strPlayed[nFirstPlayed] == 0) ++nFirstPlayed;
    // Rounds down to a frame start: with 4-byte frames, a first non-zero byte at 6 gives 4.
    // Generated audio opens with a zero frame, as both sines start at 0.
    const size_t nFirstFrame = nFirstPlayed - nFirstPlayed % nFrame;
    // Steps by whole frames, so a match cannot begin in the middle of a sample or on the wrong
    // channel.
    for (size_t nAt = 0; nAt + strPlayed.size() <= strCaptured.size(); nAt += nFrame) {
        // Comparing one sounding frame first rejects silent stretches without a long comparison of
        // leading zeros.
        if (std::memcmp(strCaptured.data() + nAt + nFirstFrame, strPlayed.data() + nFirstFrame, nFrame) != 0) continue;
        if (std::memcmp(strCaptured.data() + nAt, strPlayed.data(), strPlayed.size()) == 0) {
            return static_cast<long long>(nAt);
        }
    }
    return -1;
}
