#pragma once
// What a served connection needs from the emulator that runs it: the run's
// clock, whether to end, and where its statistics, audio and reports go.
// Every call comes from the emulator's thread.
#include <cstdint>
#include <string>

#include "projector/ProjectorStats.h"
#include "projector/Socket.h"

namespace projector {

class ConnectionHost {
public:
    virtual ~ConnectionHost() = default;

    virtual uint32_t ElapsedMs() const = 0;
    // Stop was asked for or a run limit was reached: end the connection now.
    virtual bool RunEnding() = 0;
    // True once per request to drop the connection being served.
    virtual bool TakeDropRequest() = 0;
    // A restart is due: end the connection now (the host then restarts).
    virtual bool RestartDue() = 0;
    // The listening socket a newer connection arrives on, watched while a
    // connection is served (a newer one replaces it); null: none to watch.
    virtual Socket* ListenerToWatch() = 0;

    // The connection's statistics changed (its final state is read from the
    // connection after it ended, not reported here).
    virtual void OnStatsChanged(const ConnectionStats& stats) = 0;
    // A valid announcement arrived; the format is in the statistics.
    virtual void OnAnnounced(const ConnectionStats& stats, bool bWavFormat) = 0;
    // One complete chunk message: record.nBytes audio bytes at pAudio.
    virtual void OnChunk(const ConnectionStats& stats, const ChunkRecord& record, const uint8_t* pAudio) = 0;
    // Bad input from the network (already counted in stats.nProblems).
    virtual void OnProblem(const ConnectionStats& stats, const std::string& strText) = 0;
    // Something worth a line for a person watching: version sent, pause, ...
    virtual void OnNotice(const ConnectionStats& stats, const std::string& strText) = 0;
};

}  // namespace projector
