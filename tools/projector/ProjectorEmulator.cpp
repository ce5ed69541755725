/*
 * Runs the emulated projector: Start opens the listener and the outputs and launches one thread,
 * whose Run loop accepts connections and serves them one after another until a stop or a run
 * limit. The served connection calls back on that thread, and the callbacks merge its counters
 * into m_stats and pass its audio to the kept PCM, the WAV file, the player and fnChunk. Other
 * threads steer through request flags, which the loop and the connection look at regularly, and
 * follow progress by waiting on m_condChanged. m_stateLock guards m_stats and m_vecPcm.
 */
#include "projector/ProjectorEmulator.h"

#include <algorithm>

#include "projector/ProjectorConnection.h"
#include "projector/StatsReport.h"

namespace projector {

namespace {

// Requests from other threads do not interrupt a wait, so each sleep or poll in the loop is kept
// this short.
constexpr int32_t kIdleWaitMs = 20;

// Sums only what makes sense across connections; times, formats and sequence numbers are left
// alone. A new counter has to be added here too, or the totals will not include it.
void AddCounters(ConnectionStats& into, const ConnectionStats& from) {
    into.nChunks += from.nChunks;
    into.nBytes += from.nBytes;
    into.nGaps += from.nGaps;
    into.nMissing += from.nMissing;
    into.nOutOfOrder += from.nOutOfOrder;
    for (size_t i = 0; i < kChunkFormCount; ++i) into.anForms[i] += from.anForms[i];
    into.nAcksSent += from.nAcksSent;
    into.nStrayBytesSent += from.nStrayBytesSent;
    into.nGarbageBytes += from.nGarbageBytes;
    into.nProblems += from.nProblems;
}

// "dir/received.wav" -> "dir/received-2.wav" for the second file of a run.
std::string NumberedPath(const std::string& strPath, uint32_t nNumber) {
    // A dot counts as the start of an extension only behind the last slash and not as the name's
    // first character there: "out.d/rec" becomes "out.d/rec-2" and "dir/.wav" becomes
    // "dir/.wav-2".
    const size_t nSlash = strPath.find_last_of('/');
    const size_t nDot = strPath.find_last_of('.');
    const bool bHasExtension = nDot != std::string::npos && (nSlash == std::string::npos || nDot > nSlash + 1);
    const std::string strSuffix = "-" + std::to_string(nNumber);
    return bHasExtension ? strPath.substr(0, nDot) + strSuffix + strPath.substr(nDot) : strPath + strSuffix;
}

// Used where the loop has no socket to poll, or polling failed, so that it does not spin.
void IdleWait() { std::this_thread::sleep_for(std::chrono::milliseconds(kIdleWaitMs)); }

// Whether the time nDueMs (on the run's millisecond clock) has come.
bool Reached(uint32_t nNowMs, uint32_t nDueMs) { return static_cast<int32_t>(nNowMs - nDueMs) >= 0; }

}  // namespace

ProjectorEmulator::ProjectorEmulator(Options options) : m_options(std::move(options)) {}

// The thread works on this object's members, and destroying a joinable std::thread terminates the
// process, so it has to be joined first.
ProjectorEmulator::~ProjectorEmulator() { Stop(); }

// Returns the listening port, or on failure -1 or the error number from Listen, with the text in
// m_strStartError. Each failing step closes what the earlier ones opened. m_bStarted is set last,
// so Stop after a failed Start has nothing to do.
int32_t ProjectorEmulator::Start() {
    std::lock_guard<std::recursive_mutex> lock(m_stateLock);
    if (m_bStarted) {
        m_strStartError = "the emulator was started before";
        return -1;
    }
    m_strStartError = CheckOptions(m_options);
    if (!m_strStartError.empty()) return -1;
    const int32_t nListen = Socket::Listen(m_options.strAddress, m_options.nPort, m_listener);
    if (nListen != 0) {
        m_strStartError = "cannot listen on " + m_options.strAddress + ":" + std::to_string(m_options.nPort) + ": " +
                          SocketErrorText(nListen);
        return nListen;
    }
    if (!m_options.strJsonPath.empty()) {
        // "-" selects standard output, which the process still needs; that is why each fclose of
        // m_pJson is guarded by a comparison with stdout.
        m_pJson = m_options.strJsonPath == "-" ? stdout : std::fopen(m_options.strJsonPath.c_str(), "w");
        if (!m_pJson) {
            m_strStartError = "cannot create " + m_options.strJsonPath;
            m_listener.Close();
            return -1;
        }
    }
    if (!m_options.strWavPath.empty()) {
        // Created now so that a bad path fails the start; the header gets the
        // announced format when the first announcement arrives.
        if (!m_wav.Open(m_options.strWavPath, PcmFormat())) {
            m_strStartError = m_wav.Error();
            m_listener.Close();
            if (m_pJson && m_pJson != stdout) std::fclose(m_pJson);
            m_pJson = nullptr;
            return -1;
        }
        m_nWavFiles = 1;
        m_stats.vecWavFiles.push_back(m_options.strWavPath);
    }
    if (m_options.bPlay) {
        m_pPlayer = std::make_unique<AudioPlayer>(m_options.strPlayDevice);
        std::string strError;
        if (!m_pPlayer->Start(strError)) {
            m_strStartError = "--play: " + strError;
            m_pPlayer.reset();
            m_listener.Close();
            m_wav.Close();
            if (m_pJson && m_pJson != stdout) std::fclose(m_pJson);
            m_pJson = nullptr;
            return -1;
        }
    }
    // Asked from the socket, not copied from the options. Run uses this number when it listens
    // again, so the port stays the same throughout the run.
    m_stats.nPort = m_listener.LocalPort();
    m_stats.bListening = true;
    WriteJson(JsonListenLine(m_options.strAddress, m_stats.nPort));
    // Must be set before the thread starts, since its loop measures run time and restarts from
    // this moment.
    m_timeStart = std::chrono::steady_clock::now();
    m_nNextPeriodicRestartMs = m_options.nRestartEveryMs;
    m_bStarted = true;
    m_thread = std::thread([this] { Run(); });
    // Stored while m_stateLock is still held; Restart reads it under the same lock to recognise
    // calls from the emulator's own thread.
    m_threadId = m_thread.get_id();
    return m_stats.nPort;
}

uint16_t ProjectorEmulator::Port() const {
    std::lock_guard<std::recursive_mutex> lock(m_stateLock);
    return m_stats.nPort;
}

// May be called repeatedly and by several threads at once: the first caller moves m_thread out and
// joins it, the others wait for bFinished. Call it from a thread other than the emulator's, since
// a thread cannot join itself.
void ProjectorEmulator::Stop() {
    std::thread thread;
    {
        std::unique_lock<std::recursive_mutex> lock(m_stateLock);
        if (!m_bStarted) return;
        m_bStopRequested = true;
        thread = std::move(m_thread);
        if (!thread.joinable()) {
            // Another caller joins the thread; wait until it has finished.
            m_condChanged.wait(lock, [this] { return m_stats.bFinished; });
            return;
        }
    }
    // Joined after the lock is released, because the ending thread needs m_stateLock in Finish;
    // holding it here would deadlock.
    thread.join();
}

// Each pass settles the state in a fixed order: a due restart, the down time, refusing, reopening
// the listener, and only then waiting for a connection. Any state that cannot accept goes back to
// the top, where stop and limits are checked again.
void ProjectorEmulator::Run() {
    while (!m_bStopRequested && !LimitReached()) {
        if (RestartDue()) BeginRestart();
        if (m_bDown) {
            const uint32_t nNow = ElapsedMs();
            // Reached uses a signed difference, so the comparison survives a wrap of the 32-bit
            // clock: at 5 with 4294967290 due, the difference is 11 and the time has come.
            if (!Reached(nNow, m_nUpAtMs)) {
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(std::min<uint32_t>(kIdleWaitMs, m_nUpAtMs - nNow)));
                continue;
            }
            EndDownTime();  // the listener opens again below
        }
        // Read once per pass, so the choice between serving and refusing an accepted connection
        // further down rests on the same answer as the check here.
        const bool bRefusing = Refusing();
        // In this mode the listener is closed, so connection attempts find no open port. In the
        // other mode it stays open, and connections are accepted and closed at once below.
        if (bRefusing && m_options.refuseMode == RefuseMode::kStopListening) {
            if (m_listener.IsOpen()) {
                m_listener.Close();
                {
                    std::lock_guard<std::recursive_mutex> lock(m_stateLock);
                    m_stats.bListening = false;
                }
                m_condChanged.notify_all();
                Event("stopped listening: new connections are refused");
            }
            IdleWait();
            continue;
        }
        if (!m_listener.IsOpen()) {
            // Reached after a restart's down time and also when refusing by closed listener has
            // ended. A failure is retried after each idle wait but reported once until listening
            // succeeds.
            const int32_t nListen = Socket::Listen(m_options.strAddress, m_stats.nPort, m_listener);
            if (nListen != 0) {
                if (!m_bListenFailureReported) Event("cannot listen again: " + SocketErrorText(nListen));
                m_bListenFailureReported = true;
                IdleWait();
                continue;
            }
            m_bListenFailureReported = false;
            {
                std::lock_guard<std::recursive_mutex> lock(m_stateLock);
                m_stats.bListening = true;
            }
            m_condChanged.notify_all();
            Event("listening again on port " + std::to_string(m_stats.nPort));
            // Only a restart has a record to complete; a listener reopened after refusing has
            // none.
            if (m_bRestartAwaitingUp) ListeningAgain();
        }

        Socket::PollItem item;
        item.pSocket = &m_listener;
        item.bWantRead = true;
        const int32_t nReady = Socket::Poll(&item, 1, kIdleWaitMs);
        // A poll that fails returns without waiting, so the pause has to be made here.
        if (nReady < 0) IdleWait();
        if (nReady <= 0 || !item.bReadable) continue;
        std::string strPeer;
        int64_t nError = 0;
        Socket connection = m_listener.Accept(strPeer, nError);
        if (!connection.IsOpen()) {
            // Would-block means that the connection seen by the poll was gone before it could be
            // accepted, which is no error worth an event.
            if (nError != kWouldBlock) {
                Event("accept failed: " + SocketErrorText(nError));
                IdleWait();
            }
            continue;
        }
        if (bRefusing) {
            connection.Close();
            {
                std::lock_guard<std::recursive_mutex> lock(m_stateLock);
                ++m_stats.nConnectionsRefused;
                WriteJson(JsonRefusedLine(strPeer, ElapsedMs()));
            }
            m_condChanged.notify_all();
            Event("refused connection from " + strPeer);
            continue;
        }
        // Returns only when this connection is over, so at most one is open at a time and further
        // peers wait in the listen queue.
        ServeConnection(std::move(connection), strPeer);
    }
    Finish();
}

void ProjectorEmulator::ServeConnection(Socket socket, const std::string& strPeer) {
    uint32_t nIndex = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_stateLock);
        // Indexes start at 1 and records are appended in the same order, so connection n has its
        // record at n - 1. Publish relies on this.
        nIndex = ++m_stats.nConnectionsServed;
        ConnectionStats opening;
        opening.nIndex = nIndex;
        opening.strPeer = strPeer;
        opening.bOpen = true;
        opening.nOpenedMs = ElapsedMs();
        if (m_stats.vecConnections.size() < ProjectorStats::kMaxConnectionRecords) {
            m_stats.vecConnections.push_back(opening);
        } else {
            m_stats.bConnectionsTruncated = true;
        }
        m_stats.nOpenConnections = 1;
        // Discards a request meant for an earlier connection. DropConnection sets the flag under
        // the same lock and only while a connection is open, so a request for this one cannot be
        // lost here.
        m_bDropRequested = false;
    }
    m_condChanged.notify_all();
    // No audio goes to the WAV file until OnAnnounced has accepted this connection's format.
    m_bWavForConnection = false;
    Event("connection " + std::to_string(nIndex) + " from " + strPeer);

    // 0 applies the faults to every connection; 2 would apply them to the first two only.
    const bool bFaults = m_options.nFaultConnections == 0 || nIndex <= m_options.nFaultConnections;
    ProjectorConnection connection(std::move(socket), nIndex, strPeer, m_options, bFaults, *this);
    connection.Serve();
    const ConnectionStats& final = connection.Stats();

    // The WAV file and the JSON line are complete before anyone sees the connection closed.
    if (m_wav.IsOpen() && !m_wav.UpdateSizes()) WavTrouble();
    {
        std::lock_guard<std::recursive_mutex> lock(m_stateLock);
        // The order matters: Publish starts the totals from m_closedTotals and adds the given
        // statistics only if they are open. This connection is closed now, so it must be in
        // m_closedTotals already, and then it counts exactly once.
        AddCounters(m_closedTotals, final);
        Publish(final);
        m_stats.nOpenConnections = 0;
        WriteJson(JsonConnectionLine(final));
    }
    m_condChanged.notify_all();
    Event("connection " + std::to_string(nIndex) + " ended (" + final.strEnd + "): " + std::to_string(final.nChunks) +
          " chunks, " + std::to_string(final.nBytes) + " bytes");
}

void ProjectorEmulator::BeginRestart() {
    // The exchange consumes the request, so one request causes one restart. A requested restart
    // brings its own down time and does not use up nRestartCount, which limits periodic ones.
    const bool bRequested = m_bRestartRequested.exchange(false);
    const uint32_t nDownMs = bRequested ? m_nRequestedDownMs.load() : m_options.nRestartDownMs;
    if (!bRequested) ++m_nPeriodicRestarts;
    // Connections waiting in the listen queue are reset with it.
    m_listener.Close();
    const uint32_t nNow = ElapsedMs();
    m_bDown = true;
    m_nUpAtMs = nNow + nDownMs;
    {
        std::lock_guard<std::recursive_mutex> lock(m_stateLock);
        // One that never listened again (refusing in stop-listening mode) is over now.
        if (m_bRestartAwaitingUp && m_stats.vecRestarts.size() == m_stats.nRestarts) {
            WriteJson(JsonRestartLine(m_stats.vecRestarts.back()));
        }
        // Raised after the check above, which compares the number of records with the restarts
        // begun so far. Restart waits for this number to grow, and by now the listener is closed.
        ++m_stats.nRestarts;
        m_stats.bListening = false;
        m_stats.bDown = true;
        if (m_stats.vecRestarts.size() < ProjectorStats::kMaxRestartRecords) {
            RestartRecord record;
            record.nIndex = m_stats.nRestarts;
            record.nDownAtMs = nNow;
            record.nDownMs = nDownMs;
            record.nConnectionsBefore = m_stats.nConnectionsServed;
            m_stats.vecRestarts.push_back(record);
        }
    }
    m_bRestartAwaitingUp = true;
    m_condChanged.notify_all();
    Event("restarting: every connection dropped, not listening for " + std::to_string(nDownMs) + " ms");
}

// Ends only the down time. bListening stays false until Run has really reopened the listener,
// which can take longer if that fails or connections are being refused.
void ProjectorEmulator::EndDownTime() {
    m_bDown = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_stateLock);
        m_stats.bDown = false;
    }
    m_condChanged.notify_all();
}

void ProjectorEmulator::ListeningAgain() {
    m_bRestartAwaitingUp = false;
    const uint32_t nNow = ElapsedMs();
    // The interval runs from the moment of listening again, not from the previous restart: with
    // 10000 ms between restarts and 2000 ms down, one at 10000 is up at about 12000 and the next
    // falls due at about 22000.
    m_nNextPeriodicRestartMs = nNow + m_options.nRestartEveryMs;
    {
        std::lock_guard<std::recursive_mutex> lock(m_stateLock);
        // Equal only while every restart so far has a record. Past kMaxRestartRecords the last
        // record belongs to an older restart and must not be changed or written again.
        if (m_stats.vecRestarts.size() == m_stats.nRestarts) {
            m_stats.vecRestarts.back().nUpAtMs = nNow;
            WriteJson(JsonRestartLine(m_stats.vecRestarts.back()));
        }
    }
    m_condChanged.notify_all();
}

// Nothing is due while the previous restart has not led to listening again, so restarts cannot
// pile up. An nRestartCount of 0 sets no limit.
bool ProjectorEmulator::PeriodicRestartDue() const {
    if (m_options.nRestartEveryMs == 0 || m_bRestartAwaitingUp) return false;
    if (m_options.nRestartCount != 0 && m_nPeriodicRestarts >= m_options.nRestartCount) return false;
    return Reached(ElapsedMs(), m_nNextPeriodicRestartMs);
}

Socket* ProjectorEmulator::ListenerToWatch() {
    // While refusing, the listener is not offered: a connection that would be turned away must not
    // replace the one being served.
    if (!m_options.bNewestConnectionWins || !m_listener.IsOpen() || Refusing()) return nullptr;
    return &m_listener;
}

bool ProjectorEmulator::RestartDue() { return !m_bDown && (m_bRestartRequested || PeriodicRestartDue()); }

// True once the restart has begun, not when the projector listens again. False when the emulator
// is not running, is already down, nDownMs is too long, or no restart began within five seconds.
bool ProjectorEmulator::Restart(uint32_t nDownMs) {
    std::unique_lock<std::recursive_mutex> lock(m_stateLock);
    if (!m_bStarted || m_stats.bFinished || m_stats.bDown || nDownMs > kMaxIntervalMs) return false;
    const uint32_t nBefore = m_stats.nRestarts;
    // Set before the flag, because BeginRestart takes the flag first and then reads this value.
    m_nRequestedDownMs = nDownMs;
    m_bRestartRequested = true;
    // On the emulator's own thread, for example inside a callback, waiting would block the very
    // thread that has to carry out the restart, so only the request is made.
    if (std::this_thread::get_id() == m_threadId) return true;
    // The emulator's thread looks at least every few tens of milliseconds.
    m_condChanged.wait_for(lock, std::chrono::seconds(5),
                           [&] { return m_stats.nRestarts > nBefore || m_stats.bFinished; });
    return m_stats.nRestarts > nBefore;
}

// The WAV file is closed and the player stopped before bFinished is set, so whoever waits for the
// end finds the outputs complete.
void ProjectorEmulator::Finish() {
    m_listener.Close();
    if (m_wav.IsOpen() && !m_wav.Close()) WavTrouble();
    if (m_pPlayer) m_pPlayer->Stop();
    {
        std::lock_guard<std::recursive_mutex> lock(m_stateLock);
        // Taken after the player has stopped, so these are its final figures; Snapshot no longer
        // refreshes them once bFinished is set.
        CopyPlayReport(m_stats);
        m_stats.bFinished = true;
        m_stats.bListening = false;
        m_stats.nElapsedMs = ElapsedMs();
        // LimitReached has already stored its reason if a limit ended the run; an empty text
        // therefore means a stop request.
        if (m_stats.strFinish.empty()) m_stats.strFinish = "stopped";
        if (m_bRestartAwaitingUp && m_stats.vecRestarts.size() == m_stats.nRestarts) {
            WriteJson(JsonRestartLine(m_stats.vecRestarts.back()));  // it never listened again
        }
        m_stats.bDown = false;
        WriteJson(JsonTotalsLine(m_stats));
        if (m_pJson && m_pJson != stdout) std::fclose(m_pJson);
        m_pJson = nullptr;
    }
    m_condChanged.notify_all();
}

// A request through SetRefusing takes precedence. Otherwise a negative option means no limit, 0
// refuses from the first connection, and 3 serves three and refuses the rest. Refused connections
// do not add to the count.
bool ProjectorEmulator::Refusing() const {
    if (m_bRefuseRequested) return true;
    if (m_options.nRefuseAfterConnections < 0) return false;
    std::lock_guard<std::recursive_mutex> lock(m_stateLock);
    return m_stats.nConnectionsServed >= static_cast<uint32_t>(m_options.nRefuseAfterConnections);
}

// Once a limit is reached the answer stays true. The chunk total includes the open connection, so
// the limit also takes effect in the middle of one.
bool ProjectorEmulator::LimitReached() {
    if (m_bLimitReached) return true;
    std::string strWhy;
    if (m_options.nRunMs != 0 && ElapsedMs() >= m_options.nRunMs) strWhy = "time limit reached";
    if (strWhy.empty() && m_options.nRunChunks != 0) {
        std::lock_guard<std::recursive_mutex> lock(m_stateLock);
        if (m_stats.totals.nChunks >= m_options.nRunChunks) strWhy = "chunk limit reached";
    }
    if (strWhy.empty()) return false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_stateLock);
        // Left empty when a stop was requested first, so that Finish reports the run as stopped.
        if (m_stats.strFinish.empty() && !m_bStopRequested) m_stats.strFinish = strWhy;
    }
    m_bLimitReached = true;
    return true;
}

// Call with m_stateLock held. A connection beyond the record limit has no entry to update but
// still counts in the totals.
void ProjectorEmulator::Publish(const ConnectionStats& stats) {
    if (stats.nIndex >= 1 && stats.nIndex <= m_stats.vecConnections.size())
        m_stats.vecConnections[stats.nIndex - 1] = stats;
    // The given statistics are running counts, not increments, so the totals are rebuilt each
    // time: with 100 chunks from closed connections, reports of 5 and then 6 give 105 and 106.
    m_stats.totals = m_closedTotals;
    if (stats.bOpen) AddCounters(m_stats.totals, stats);
}

// Called without m_stateLock throughout this code, as fnEvent is the user's function and may take
// its time or wait for a thread that needs the lock. It may be unset.
void ProjectorEmulator::Event(const std::string& strText) const {
    if (m_options.fnEvent) m_options.fnEvent(strText);
}

// Callers hold m_stateLock, which keeps lines whole and in order. Flushing after each line lets a
// reader follow the run while it is going on.
void ProjectorEmulator::WriteJson(const std::string& strLine) {
    if (!m_pJson) return;
    std::fputs(strLine.c_str(), m_pJson);
    std::fputc('\n', m_pJson);
    std::fflush(m_pJson);
}

// Only the first failure is recorded and reported; a bad disk would otherwise raise one event per
// connection or format.
void ProjectorEmulator::WavTrouble() {
    if (m_bWavTroubleReported) return;
    m_bWavTroubleReported = true;
    {
        std::lock_guard<std::recursive_mutex> lock(m_stateLock);
        m_stats.strWavError = m_wav.Error();
    }
    Event("WAV: " + m_wav.Error());
}

// The steady clock is unaffected by changes to the system time. As 32-bit milliseconds the value
// wraps after about 49.7 days.
uint32_t ProjectorEmulator::ElapsedMs() const {
    const auto elapsed = std::chrono::steady_clock::now() - m_timeStart;
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

bool ProjectorEmulator::RunEnding() { return m_bStopRequested || LimitReached(); }

// Reading and clearing in one step makes each request end one connection at most.
bool ProjectorEmulator::TakeDropRequest() { return m_bDropRequested.exchange(false); }

void ProjectorEmulator::OnStatsChanged(const ConnectionStats& stats) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_stateLock);
        Publish(stats);
    }
    m_condChanged.notify_all();
}

// The player keeps its own figures, so they are fetched when a snapshot is taken or the run
// finishes. In m_stats itself, which WaitUntil predicates see, they appear only at the end.
void ProjectorEmulator::CopyPlayReport(ProjectorStats& stats) const {
    if (!m_pPlayer) return;
    const AudioPlayer::Report report = m_pPlayer->Snapshot();
    stats.strPlayOutput = report.strOutput;
    stats.nPlayedBytes = report.nPlayedBytes;
    stats.nPlayDroppedBytes = report.nDroppedBytes;
    stats.nPlayFormats = static_cast<uint32_t>(report.vecFormats.size());
    stats.strPlayError = report.strError;
}

void ProjectorEmulator::OnAnnounced(const ConnectionStats& stats, bool bWavFormat) {
    OnStatsChanged(stats);
    // Off until the file is ready for this format; each early return below leaves it off, so
    // chunks then skip the WAV file.
    m_bWavForConnection = false;
    m_bPlayForConnection = m_pPlayer && bWavFormat;
    // Playback gets the new format before the WAV checks, so trouble with the file does not
    // silence it.
    if (m_bPlayForConnection) {
        m_pPlayer->SetFormat(PcmFormat{stats.nSampleRate, static_cast<uint16_t>(stats.nChannels),
                                       static_cast<uint16_t>(stats.nBitsPerSample)});
    }
    if (!bWavFormat || !m_wav.IsOpen() || !m_wav.Error().empty()) return;
    const PcmFormat format{stats.nSampleRate, static_cast<uint16_t>(stats.nChannels),
                           static_cast<uint16_t>(stats.nBitsPerSample)};
    // A file without audio can still take another format in its header. A peer that announces
    // 48000 Hz, sends nothing and comes back with 44100 Hz therefore does not use up a file.
    if (!m_bWavFormatSet || m_wav.DataBytes() == 0) {
        if (!m_wav.SetFormat(format)) {
            WavTrouble();
            return;
        }
        m_bWavFormatSet = true;
    } else if (format != m_wav.Format()) {
        // One file holds one format: a new format goes to the next numbered
        // file, up to the limit (a peer that changes the format at will
        // cannot fill the disk with files).
        if (m_nWavFiles >= kMaxWavFiles) {
            if (!m_bWavLimitReported)
                Event("WAV file limit reached (" + std::to_string(kMaxWavFiles) +
                      " files): the audio of later formats is not written");
            m_bWavLimitReported = true;
            return;
        }
        // The old file has to be closed first, since one writer object serves all files in turn.
        if (!m_wav.Close()) {
            WavTrouble();
            return;
        }
        const std::string strPath = NumberedPath(m_options.strWavPath, ++m_nWavFiles);
        if (!m_wav.Open(strPath, format)) {
            WavTrouble();
            return;
        }
        {
            std::lock_guard<std::recursive_mutex> lock(m_stateLock);
            m_stats.vecWavFiles.push_back(strPath);
        }
        Event("format changed: writing " + strPath);
    }
    m_bWavForConnection = true;
}

void ProjectorEmulator::OnChunk(const ConnectionStats& stats, const ChunkRecord& record, const uint8_t* pAudio) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_stateLock);
        Publish(stats);
        if (m_stats.vecChunks.size() < m_options.nMaxChunkRecords) {
            m_stats.vecChunks.push_back(record);
        } else {
            m_stats.bChunksTruncated = true;
        }
        // With nKeepPcmBytes 1000 and 900 bytes held, a chunk of 400 leaves room for 100: those
        // are kept and bPcmTruncated is set. The comparison guards the unsigned subtraction.
        const size_t nRoom = m_options.nKeepPcmBytes > m_vecPcm.size() ? m_options.nKeepPcmBytes - m_vecPcm.size() : 0;
        const size_t nKeep = std::min<size_t>(nRoom, record.nBytes);
        m_vecPcm.insert(m_vecPcm.end(), pAudio, pAudio + nKeep);
        if (nKeep < record.nBytes) m_stats.bPcmTruncated = true;
        m_stats.nPcmKept = m_vecPcm.size();
    }
    if (m_bWavForConnection && !m_wav.Append(pAudio, record.nBytes)) {
        // One failed append stops writing for the rest of this connection; playing and counting go
        // on.
        m_bWavForConnection = false;
        WavTrouble();
    }
    if (m_bPlayForConnection) m_pPlayer->Play(pAudio, record.nBytes);
    // Runs on the emulator's thread outside the lock, so a slow fnChunk delays reading from the
    // connection but does not hold up threads asking for statistics.
    if (m_options.fnChunk) m_options.fnChunk(record, pAudio);
    m_condChanged.notify_all();
}

void ProjectorEmulator::OnProblem(const ConnectionStats& stats, const std::string& strText) {
    const std::string strLine = "connection " + std::to_string(stats.nIndex) + ": " + strText;
    {
        std::lock_guard<std::recursive_mutex> lock(m_stateLock);
        Publish(stats);
        // The list is bounded, but the JSON line and the event are still produced once it is full.
        if (m_stats.vecProblems.size() < ProjectorStats::kMaxProblemRecords) m_stats.vecProblems.push_back(strLine);
        WriteJson(JsonProblemLine(stats.nIndex, ElapsedMs(), strText));
    }
    m_condChanged.notify_all();
    Event("problem: " + strLine);
}

void ProjectorEmulator::OnNotice(const ConnectionStats& stats, const std::string& strText) {
    OnStatsChanged(stats);
    Event("connection " + std::to_string(stats.nIndex) + ": " + strText);
}

// A copy made under the lock, so its figures belong together. The run time is filled in only
// between Start and the finish: before that there is no start time, afterwards the stored value
// stands.
ProjectorStats ProjectorEmulator::Snapshot() const {
    std::lock_guard<std::recursive_mutex> lock(m_stateLock);
    ProjectorStats stats = m_stats;
    if (!stats.bFinished && m_bStarted) stats.nElapsedMs = ElapsedMs();
    if (!stats.bFinished) CopyPlayReport(stats);
    return stats;
}

// fnDone runs with m_stateLock held, after each notification, and should be quick. The lock is
// recursive, so it may call the getters here. The deadline is fixed up front, so frequent wake-ups
// do not prolong the wait; on a timeout the result is whatever fnDone says then.
bool ProjectorEmulator::WaitUntil(const std::function<bool(const ProjectorStats&)>& fnDone, uint32_t nTimeoutMs) const {
    std::unique_lock<std::recursive_mutex> lock(m_stateLock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    return m_condChanged.wait_until(lock, deadline, [&] { return fnDone(m_stats); });
}

// Counts over the whole run, closed connections included, so the number may be reached across
// several of them.
bool ProjectorEmulator::WaitForChunks(uint64_t nChunks, uint32_t nTimeoutMs) const {
    return WaitUntil([nChunks](const ProjectorStats& s) { return s.totals.nChunks >= nChunks; }, nTimeoutMs);
}

bool ProjectorEmulator::WaitForBytes(uint64_t nBytes, uint32_t nTimeoutMs) const {
    return WaitUntil([nBytes](const ProjectorStats& s) { return s.totals.nBytes >= nBytes; }, nTimeoutMs);
}

bool ProjectorEmulator::WaitForConnections(uint32_t nServed, uint32_t nTimeoutMs) const {
    return WaitUntil([nServed](const ProjectorStats& s) { return s.nConnectionsServed >= nServed; }, nTimeoutMs);
}

bool ProjectorEmulator::WaitForClosed(uint32_t nClosed, uint32_t nTimeoutMs) const {
    // With three served and one open, two are closed. A connection counts as closed only after its
    // JSON line is written, since ServeConnection clears nOpenConnections under the same lock.
    return WaitUntil([nClosed](
                         const ProjectorStats& s) { return s.nConnectionsServed - s.nOpenConnections >= nClosed; },
                     nTimeoutMs);
}

bool ProjectorEmulator::WaitForEnd(uint32_t nTimeoutMs) const {
    return WaitUntil([](const ProjectorStats& s) { return s.bFinished; }, nTimeoutMs);
}

std::vector<uint8_t> ProjectorEmulator::ReceivedPcm() const {
    std::lock_guard<std::recursive_mutex> lock(m_stateLock);
    return m_vecPcm;
}

uint32_t ProjectorEmulator::ConnectionsServed() const {
    std::lock_guard<std::recursive_mutex> lock(m_stateLock);
    return m_stats.nConnectionsServed;
}

// Only asks: true means that a connection was open, which then ends at its next pass through
// Serve's loop.
bool ProjectorEmulator::DropConnection() {
    std::lock_guard<std::recursive_mutex> lock(m_stateLock);
    if (m_stats.nOpenConnections == 0) return false;
    m_bDropRequested = true;
    return true;
}

// A connection being served is left alone. Passing false withdraws this request but does not lift
// the limit set by nRefuseAfterConnections.
void ProjectorEmulator::SetRefusing(bool bRefuse) { m_bRefuseRequested = bRefuse; }

// Rebuilt from a snapshot, so the lines are grouped by kind rather than ordered by time, and
// problems and refused connections have no lines of their own. An open connection appears with its
// figures so far.
std::vector<std::string> ProjectorEmulator::JsonLines() const {
    const ProjectorStats stats = Snapshot();
    std::vector<std::string> vecLines;
    vecLines.push_back(JsonListenLine(m_options.strAddress, stats.nPort));
    for (const ConnectionStats& connection : stats.vecConnections) {
        vecLines.push_back(JsonConnectionLine(connection));
    }
    for (const RestartRecord& restart : stats.vecRestarts) vecLines.push_back(JsonRestartLine(restart));
    vecLines.push_back(JsonTotalsLine(stats));
    return vecLines;
}

std::string ProjectorEmulator::Summary() const { return SummaryText(Snapshot()); }

}  // namespace projector
