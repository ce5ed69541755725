#pragma once
// Plays the received audio on a local sound output in real time, on a thread
// of its own so that the connection is never held up by the output: the
// emulator's thread queues formats and audio, the player's thread opens the
// output for each new format and writes the audio to it. What waits beyond a
// few seconds is dropped (and counted) rather than held.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "projector/PlaybackOutput.h"
#include "projector/WavWriter.h"

namespace projector {

class AudioPlayer {
public:
    // strDevice as OpenPlaybackOutput takes it.
    explicit AudioPlayer(std::string strDevice);
    ~AudioPlayer();  // Stop()
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // Tries the output once (in 44100 Hz, 2 channels, 16 bits) and starts the
    // player's thread; false with strError set when there is no such output.
    bool Start(std::string& strError);
    // Drops what waits and ends the thread.
    void Stop();

    // The audio that follows is in this format.
    void SetFormat(const PcmFormat& format);
    void Play(const uint8_t* pBytes, size_t nBytes);

    struct Report {
        std::string strOutput;  // the output as a person names it
        uint64_t nPlayedBytes = 0;
        uint64_t nDroppedBytes = 0;
        std::vector<PcmFormat> vecFormats;  // each format the output was opened in, in order
        std::string strError;               // the last failure of the output, if any
    };
    Report Snapshot() const;

    static constexpr size_t kMaxQueuedBytes = 8u << 20;  // several seconds of any usual format

private:
    struct Item {
        bool bFormat = false;
        PcmFormat format;
        std::vector<uint8_t> vecBytes;
    };
    void Run();

    const std::string m_strDevice;
    mutable std::mutex m_queueLock;  // guards the queue, m_bStopping and m_report
    std::condition_variable m_cond;
    std::deque<Item> m_itemQueue;
    size_t m_nQueuedBytes = 0;
    bool m_bStopping = false;
    Report m_report;
    std::thread m_thread;
};

}  // namespace projector
