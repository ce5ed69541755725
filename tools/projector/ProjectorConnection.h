#pragma once
// Serves one accepted connection as a projector: reads the announcement and the
// chunk messages, checks them, answers with the version and acknowledgements as
// the options say, and plays the configured faults and hostile behaviours.
#include <cstdint>
#include <string>
#include <vector>

#include "projector/ChunkStreamParser.h"
#include "projector/ConnectionHost.h"
#include "projector/OutgoingStream.h"
#include "projector/ProjectorOptions.h"
#include "projector/ProjectorStats.h"
#include "projector/ReadPacer.h"
#include "projector/Socket.h"

namespace projector {

class ProjectorConnection {
public:
    // bFaults: whether the close/pause faults apply to this connection.
    ProjectorConnection(Socket socket, uint32_t nIndex, const std::string& strPeer, const Options& options,
                        bool bFaults, ConnectionHost& host);

    // Serves until the peer closes, a read fails, a fault closes the connection,
    // the peer is silent for Options::nSilentCloseMs, a newer connection
    // arrives, or the host asks to end or restarts; the socket is closed when
    // it returns.
    void Serve();

    const ConnectionStats& Stats() const { return m_stats; }

    // Frames waiting to be written beyond this make the connection end (a peer
    // that reads nothing); while trickling, later frames are dropped instead.
    static constexpr size_t kMaxUnsentBytes = OutgoingStream::kMaxUnsentBytes;
    // Delayed frames waiting for their time beyond this are dropped.
    static constexpr size_t kMaxDelayedFrames = 65536;
    // Problem texts passed on per connection; later ones are only counted.
    static constexpr uint32_t kMaxProblemReports = 20;

private:
    struct DelayedFrame {
        uint32_t nDueMs;
        uint8_t byCode;
        uint32_t nValue;
    };

    void ParseBuffered();
    void HandleAnnouncement(const ParsedItem& item);
    void HandleChunk(const ParsedItem& item);
    void Schedule(uint8_t byCode, uint32_t nValue, uint32_t nDelayMs);
    void ReleaseDueFrames(uint32_t nNowMs);
    void QueueFrame(uint8_t byCode, uint32_t nValue);
    void Flush(uint32_t nNowMs);
    void Receive(size_t nAllowance);
    void PublishStrayStream(uint32_t nNowMs);
    int32_t PollTimeoutMs(uint32_t nNowMs, bool bWaitingToRead);
    void Problem(const std::string& strText);
    void Notice(const std::string& strText);
    void End(const std::string& strWhy);

    Socket m_socket;
    const Options& m_options;
    const bool m_bFaults;
    ConnectionHost& m_host;
    ChunkStreamParser m_parser;
    ConnectionStats m_stats;

    std::vector<DelayedFrame> m_vecDelayed;  // ordered by due time
    OutgoingStream m_out;                    // after a failed send nothing more is sent, reading goes on
    ReadPacer m_readPacer;
    bool m_bDelayedOverflowNoticed = false;
    bool m_bTrickleOverflowNoticed = false;
    uint64_t m_nFrameStrayBytes = 0;  // stray bytes put in front of frames
    uint32_t m_nStrayPublishedMs = 0;

    bool m_bReplyWithPrefix = true;  // the last chunk carried the prefix (or none arrived yet)
    uint32_t m_nExpectedSequence = 1;
    bool m_bPaused = false;
    uint32_t m_nPauseUntilMs = 0;
    bool m_bPeerClosed = false;
    bool m_bPeerReset = false;  // the peer's end came as a reset after its last message
    std::string m_strEnd;       // set: the connection ends
    uint32_t m_nProblemReports = 0;
    uint32_t m_nLastHeardMs = 0;  // the last bytes received, or the last time it was not read
};

}  // namespace projector
