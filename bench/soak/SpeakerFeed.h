#pragma once
// The "PC sound" of the soak: a private PulseAudio "Virtual Speaker"
// (os_support/SpeakerDaemon.h), selected as this process's ALSA configuration,
// and a player thread that plays the frame-counter stream into it without end,
// in pieces of a few seconds, so every captured frame tells its place in what
// was played. The daemon is stopped by pid at the end, and by the script's
// watcher should this process die first.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os_support/SpeakerDaemon.h"

class SpeakerFeed {
public:
    static constexpr uint32_t kRate = 44100;
    static constexpr uint32_t kChannels = 2;
    static constexpr uint32_t kPieceSeconds = 5;

    SpeakerFeed();
    ~SpeakerFeed();  // StopPlaying, Stop
    SpeakerFeed(const SpeakerFeed&) = delete;
    SpeakerFeed& operator=(const SpeakerFeed&) = delete;

    // Starts the daemon and points ALSA_CONFIG_PATH at its configuration.
    bool Start(std::string& strError);
    // The daemon's address, for PULSE_SERVER.
    std::string ServerAddress() const { return m_daemon.ServerAddress(); }
    // Plays the counter stream from frame 0 on, until StopPlaying.
    void StartPlaying();
    // Ends the player after the piece being played (at most kPieceSeconds).
    void StopPlaying();
    void Stop();

    // The counter value (frame index + 1) being played at that time, from when
    // the pieces were handed to the player; 0 before the first. A little
    // ahead of the truth: the player takes some tens of milliseconds to start.
    uint32_t PlayingAt(std::chrono::steady_clock::time_point at) const;

private:
    void PlayLoop();

    std::string m_strDir;
    SpeakerDaemon m_daemon;
    std::thread m_player;
    std::atomic<bool> m_bPlaying{false};
    struct Piece {
        std::chrono::steady_clock::time_point started;
        uint32_t nFirst;  // its first counter value
    };
    mutable std::mutex m_piecesLock;
    std::vector<Piece> m_vecPieces;  // in order
};
