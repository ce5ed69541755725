#pragma once
// Switches of the projector emulator: where it listens, what it answers, which
// faults it plays and when a run ends. The command line fills the same fields.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "projector/ProjectorStats.h"

namespace projector {

constexpr int32_t kNoVersion = -1;             // Options::nVersion: never send SERVER_VER
constexpr int32_t kNeverRefuse = -1;           // Options::nRefuseAfterConnections
constexpr uint8_t kStrayByte = 0xA5;           // the value of every stray byte sent
constexpr uint32_t kMaxIntervalMs = 86400000;  // the longest time a hostile switch takes: a day

enum class AckMode {
    kEveryChunk,  // acknowledge each chunk with its sequence number
    kEveryNth,    // only chunks nAckEvery, 2 * nAckEvery, ... of a connection
    kFirstOnly,   // only the first chunk of each connection
    kNone,
};

enum class StrayStream {
    kOff,
    kSlow,   // one stray byte every Options::nStrayStreamMs
    kFlood,  // stray bytes as fast as the connection takes them
};

enum class RefuseMode {
    kAcceptAndClose,  // accept, then close at once without reading
    kStopListening,   // close the listening socket: connects are refused by the system
};

struct Options {
    std::string strAddress = "127.0.0.1";  // dotted-decimal IPv4
    uint16_t nPort = 0;                    // 0: a free port is chosen (see Start)

    int32_t nVersion = 4096;       // SERVER_VER value 0..65535, or kNoVersion
    uint32_t nVersionDelayMs = 0;  // sent this long after the announcement

    AckMode ackMode = AckMode::kEveryChunk;
    uint32_t nAckEvery = 1;    // for AckMode::kEveryNth, at least 1
    uint32_t nAckDelayMs = 0;  // every acknowledgement goes out this late

    // Faults. The chunk counts are per connection; 0 switches a fault off.
    uint32_t nCloseAfterChunks = 0;                  // close the connection after this many chunks
    uint32_t nPauseAfterChunks = 0;                  // after this many chunks stop reading ...
    uint32_t nPauseMs = 2000;                        // ... for this long (once per connection)
    uint32_t nFaultConnections = 0;                  // close/pause hit only the first K connections; 0: all
    uint32_t nStrayBytes = 0;                        // stray bytes put in front of every frame sent
    int32_t nRefuseAfterConnections = kNeverRefuse;  // refuse once this many were served (0: all)
    RefuseMode refuseMode = RefuseMode::kAcceptAndClose;

    // Hostile projectors, on every connection; 0 (or Off, false) switches each off.
    uint32_t nTrickleMs = 0;           // every frame sent goes out one byte every this many ms
    uint32_t nReadBytesPerSecond = 0;  // read at most this many bytes per second
    bool bNeverRead = false;           // accept and never read; the connection ends when the
                                       // peer's close is seen, on a drop, a restart or the run's end
    // From the accept on, stray bytes (kStrayByte) go out between frames and
    // never a version (nVersion and nVersionDelayMs do not apply).
    StrayStream strayStream = StrayStream::kOff;
    uint32_t nStrayStreamMs = 100;  // for StrayStream::kSlow

    // Restarts like a projector that is switched off and on: stop listening and
    // drop every connection (the one served and those waiting), then listen on
    // the same port again nRestartDownMs later. Every nRestartEveryMs of being
    // up (0: only when ProjectorEmulator::Restart asks), at most nRestartCount
    // times (0: no limit).
    uint32_t nRestartDownMs = 1000;
    uint32_t nRestartEveryMs = 0;
    uint32_t nRestartCount = 0;

    // End of a run; 0: no limit.
    uint32_t nRunMs = 0;
    uint64_t nRunChunks = 0;

    std::string strWavPath;  // empty: no WAV file
    // A connection that sends nothing for this long while it is read is
    // closed (0: never), so that a silent peer does not hold the emulator.
    uint32_t nSilentCloseMs = 10000;
    // A connection that arrives while one is served replaces it: the one
    // served is closed (the newest sender is the one that lives).
    bool bNewestConnectionWins = true;
    // Play the received audio on a local sound output in real time, following
    // format changes: strPlayDevice "" is the default output, else a
    // PulseAudio sink or ALSA PCM name ("pulse:NAME", "alsa:NAME" choose).
    bool bPlay = false;
    std::string strPlayDevice;
    std::string strJsonPath;  // JSON lines: empty: none, "-": standard output

    // Received PCM kept in memory for ReceivedPcm(); later bytes are only counted.
    size_t nKeepPcmBytes = 64u << 20;
    // Per-chunk records (sequence, size, form, arrival time) kept; later chunks only counted.
    size_t nMaxChunkRecords = 100000;

    // Human-readable event lines (connections, announcements, problems), called
    // on the emulator's thread. Empty: silent.
    std::function<void(const std::string&)> fnEvent;
    // Each chunk with its audio (record.nBytes bytes), called on the emulator's
    // thread as it arrives; keep it short. Empty: none.
    std::function<void(const ChunkRecord& record, const uint8_t* pAudio)> fnChunk;
};

// A one-line reason when the options cannot work, empty when they can.
std::string CheckOptions(const Options& options);

}  // namespace projector
