#pragma once
// The projector emulator: a TCP server that speaks the projector side of the
// audio stream. It serves one connection at a time, the newest: a connection
// that arrives while one is served replaces it (the one served is closed,
// unless Options::bNewestConnectionWins is off: it then waits in the listen
// queue), and one that sends nothing for Options::nSilentCloseMs is closed.
// It writes the received PCM of the whole run to a WAV file (a new numbered
// file for each new format, at most kMaxWavFiles files) and keeps statistics.
// It can restart on the same port, now or periodically.
// Every public operation may be called from any thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "projector/AudioPlayer.h"
#include "projector/ConnectionHost.h"
#include "projector/ProjectorOptions.h"
#include "projector/ProjectorStats.h"
#include "projector/Socket.h"
#include "projector/WavWriter.h"

namespace projector {

class ProjectorEmulator : private ConnectionHost {
public:
    // The WAV files of one run at most; the audio of later formats is not written.
    static constexpr uint32_t kMaxWavFiles = 32;

    explicit ProjectorEmulator(Options options);
    ~ProjectorEmulator() override;  // Stop()
    ProjectorEmulator(const ProjectorEmulator&) = delete;
    ProjectorEmulator& operator=(const ProjectorEmulator&) = delete;

    // Binds, listens and starts serving. The bound port (1..65535), or a
    // negative number: a system error number for socket failures, -1 for any
    // other (bad options, WAV or JSON file not writable, started before);
    // StartError() says what. One run per object.
    int32_t Start();
    const std::string& StartError() const { return m_strStartError; }
    uint16_t Port() const;

    // Ends the run: closes the connection and the listening socket, joins the
    // emulator's thread, completes the WAV and JSON files. Idempotent.
    void Stop();

    ProjectorStats Snapshot() const;
    // Waits until fnDone holds for the statistics (evaluated under the
    // emulator's lock: keep it short, call nothing of the emulator from it).
    // False on time-out.
    bool WaitUntil(const std::function<bool(const ProjectorStats&)>& fnDone, uint32_t nTimeoutMs) const;
    bool WaitForChunks(uint64_t nChunks, uint32_t nTimeoutMs) const;       // total over the run
    bool WaitForBytes(uint64_t nBytes, uint32_t nTimeoutMs) const;         // audio bytes, total
    bool WaitForConnections(uint32_t nServed, uint32_t nTimeoutMs) const;  // connections accepted and served
    bool WaitForClosed(uint32_t nClosed, uint32_t nTimeoutMs) const;       // served connections that have ended
    bool WaitForEnd(uint32_t nTimeoutMs) const;                            // the run is over (limit or Stop)

    // The received PCM of all connections in order (up to Options::nKeepPcmBytes).
    std::vector<uint8_t> ReceivedPcm() const;
    uint32_t ConnectionsServed() const;

    // Closes the connection being served now (the next one is served normally).
    // False when none is open.
    bool DropConnection();
    // Refuses (or accepts again) new connections from now on, in Options::refuseMode.
    void SetRefusing(bool bRefuse);
    // Restarts now as a projector that is switched off and on: stops listening,
    // drops the connection being served and those waiting, and listens on the
    // same port again nDownMs later. Returns once it is down; false (nothing
    // done) when it is not running, is down already or nDownMs is above
    // kMaxIntervalMs. Called from Options::fnEvent it returns at once and the
    // restart begins after the call.
    bool Restart(uint32_t nDownMs);

    // The statistics as JSON lines (one per connection, one per restart, then
    // the totals) and as a human summary.
    std::vector<std::string> JsonLines() const;
    std::string Summary() const;

private:
    void Run();
    void ServeConnection(Socket socket, const std::string& strPeer);
    void Finish();
    void BeginRestart();
    void EndDownTime();
    void ListeningAgain();
    bool PeriodicRestartDue() const;
    bool Refusing() const;
    bool LimitReached();
    void Publish(const ConnectionStats& stats);
    void Event(const std::string& strText) const;
    void WriteJson(const std::string& strLine);
    void WavTrouble();
    // With m_stateLock held: the player's report into the statistics.
    void CopyPlayReport(ProjectorStats& stats) const;

    // ConnectionHost
    uint32_t ElapsedMs() const override;
    bool RunEnding() override;
    bool TakeDropRequest() override;
    bool RestartDue() override;
    Socket* ListenerToWatch() override;
    void OnStatsChanged(const ConnectionStats& stats) override;
    void OnAnnounced(const ConnectionStats& stats, bool bWavFormat) override;
    void OnChunk(const ConnectionStats& stats, const ChunkRecord& record, const uint8_t* pAudio) override;
    void OnProblem(const ConnectionStats& stats, const std::string& strText) override;
    void OnNotice(const ConnectionStats& stats, const std::string& strText) override;

    const Options m_options;
    std::chrono::steady_clock::time_point m_timeStart;
    std::string m_strStartError;

    mutable std::recursive_mutex m_stateLock;  // guards everything below up to the thread-only part
    mutable std::condition_variable_any m_condChanged;
    bool m_bStarted = false;
    std::thread m_thread;
    std::thread::id m_threadId;
    ProjectorStats m_stats;
    ConnectionStats m_closedTotals;  // counters of the connections that have ended
    std::vector<uint8_t> m_vecPcm;

    std::atomic<bool> m_bStopRequested{false};
    std::atomic<bool> m_bLimitReached{false};
    std::atomic<bool> m_bDropRequested{false};
    std::atomic<bool> m_bRefuseRequested{false};
    std::atomic<bool> m_bRestartRequested{false};
    std::atomic<uint32_t> m_nRequestedDownMs{0};

    // Used by the emulator's thread only (and by Start before it runs).
    Socket m_listener;
    WavWriter m_wav;
    bool m_bWavFormatSet = false;  // the file's header holds an announced format
    bool m_bWavForConnection = false;
    std::unique_ptr<AudioPlayer> m_pPlayer;  // set in Start with Options::bPlay
    bool m_bPlayForConnection = false;
    bool m_bWavTroubleReported = false;
    bool m_bWavLimitReported = false;
    uint32_t m_nWavFiles = 0;
    std::FILE* m_pJson = nullptr;
    bool m_bListenFailureReported = false;
    bool m_bDown = false;               // in a restart's down time, until m_nUpAtMs
    bool m_bRestartAwaitingUp = false;  // the last restart has not listened again yet
    uint32_t m_nUpAtMs = 0;
    uint32_t m_nPeriodicRestarts = 0;
    uint32_t m_nNextPeriodicRestartMs = 0;
};

}  // namespace projector
