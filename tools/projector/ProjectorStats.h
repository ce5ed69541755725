#pragma once
// Statistics of a projector emulator run: one record per connection, totals,
// per-chunk arrival records and the problems found in the incoming bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "projector/ChunkForm.h"

namespace projector {

struct ConnectionStats {
    uint32_t nIndex = 0;  // 1 for the first connection served in a run
    std::string strPeer;  // "address:port"
    bool bOpen = false;
    uint32_t nOpenedMs = 0;  // milliseconds since Start
    uint32_t nClosedMs = 0;
    std::string strEnd;  // why it ended, e.g. "peer closed"

    bool bAnnounced = false;
    uint32_t nAnnouncedMs = 0;
    uint32_t nSampleRate = 0;
    uint32_t nChannels = 0;
    uint32_t nBitsPerSample = 0;

    uint64_t nChunks = 0;
    uint64_t nBytes = 0;          // audio bytes
    uint32_t nFirstSequence = 0;  // of the first chunk, 0 before any
    uint32_t nLastSequence = 0;
    uint64_t nGaps = 0;            // times a sequence number skipped ahead
    uint64_t nMissing = 0;         // sequence numbers skipped in total
    uint64_t nOutOfOrder = 0;      // chunks with a number at or below one already seen
    uint32_t nFirstArrivalMs = 0;  // when the first chunk had arrived, since Start; 0 before any
    uint32_t nLastArrivalMs = 0;
    uint32_t nMaxArrivalGapMs = 0;  // the longest time between two chunks in a row
    uint64_t anForms[kChunkFormCount] = {0, 0, 0, 0};

    uint64_t nAcksSent = 0;
    uint32_t nLastAck = 0;
    int32_t nVersionSent = -1;  // the SERVER_VER value sent, -1 when none
    uint32_t nVersionSentMs = 0;
    uint64_t nStrayBytesSent = 0;

    uint64_t nGarbageBytes = 0;  // bytes that began no message
    uint64_t nProblems = 0;      // reports about bad input
};

struct ChunkRecord {
    uint32_t nConnection = 0;
    uint32_t nSequence = 0;
    uint32_t nBytes = 0;
    ChunkForm form = ChunkForm::kBare;
    uint32_t nArrivalMs = 0;  // when the whole message had arrived, since Start
};

struct RestartRecord {
    uint32_t nIndex = 0;              // 1 for the first restart of a run
    uint32_t nDownAtMs = 0;           // when it stopped listening and dropped the connections, since Start
    uint32_t nDownMs = 0;             // how long it meant to stay down
    uint32_t nUpAtMs = 0;             // when it listened again; 0 while down
    uint32_t nConnectionsBefore = 0;  // connections served before it: those with a higher index came after
};

struct ProjectorStats {
    uint16_t nPort = 0;
    bool bListening = false;
    bool bFinished = false;   // the run is over (a limit, or Stop)
    std::string strFinish;    // why it is over
    uint32_t nElapsedMs = 0;  // at the time of the snapshot, or the run length once finished

    uint32_t nConnectionsServed = 0;  // accepted and served (refused ones excluded)
    uint32_t nConnectionsRefused = 0;
    uint32_t nOpenConnections = 0;  // 0 or 1
    uint32_t nRestarts = 0;         // restarts begun
    bool bDown = false;             // in a restart: not listening until its down time is over
    ConnectionStats totals;         // counters summed over all connections (nIndex 0)

    std::vector<ConnectionStats> vecConnections;  // in order; at most kMaxConnectionRecords
    bool bConnectionsTruncated = false;
    std::vector<ChunkRecord> vecChunks;  // in order; at most Options::nMaxChunkRecords
    bool bChunksTruncated = false;
    std::vector<std::string> vecProblems;    // "connection N: text"; at most kMaxProblemRecords
    std::vector<RestartRecord> vecRestarts;  // in order; at most kMaxRestartRecords
    std::vector<std::string> vecWavFiles;    // the WAV files written, in order
    std::string strWavError;                 // the first WAV write failure, if any

    // Playback (Options::bPlay): the output, what was played and dropped, and
    // how many times the output was opened for a format.
    std::string strPlayOutput;  // empty when not playing
    uint64_t nPlayedBytes = 0;
    uint64_t nPlayDroppedBytes = 0;
    uint32_t nPlayFormats = 0;
    std::string strPlayError;

    uint64_t nPcmKept = 0;  // bytes ReceivedPcm() returns
    bool bPcmTruncated = false;

    static constexpr size_t kMaxConnectionRecords = 10000;
    static constexpr size_t kMaxProblemRecords = 1000;
    static constexpr size_t kMaxRestartRecords = 10000;

    // The connection record with this index, or nullptr.
    const ConnectionStats* Connection(uint32_t nIndex) const;
};

}  // namespace projector
