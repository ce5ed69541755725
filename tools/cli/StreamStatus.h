#pragma once
// What a running stream does, read from the library's own log: connected,
// connection lost, reconnecting (and after how long it is back), the projector
// unreachable, chunks sent, and sound lost: buffers dropped by flow control
// and capture the reader fell behind on, as seconds of sound.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// One thing that happened, for a person and as a JSON line. A warning (the
// connection lost, the projector unreachable, sound lost) is told under --quiet too.
struct StreamEvent {
    std::string strText;
    std::string strJson;
    bool bWarning = false;
};

class StreamStatus {
public:
    // nStartMs: when the start returned, connected (host clock, milliseconds);
    // dBufferMs: the sound one capture buffer holds; nFrameBytes and
    // nBytesPerSecond: the stream's format, for a buffer size to suggest.
    explicit StreamStatus(uint64_t nStartMs, double dBufferMs = 0, long long nFrameBytes = 4,
                          long long nBytesPerSecond = 176400);

    // One log line as the library wrote it ("HH:MM:SS.mmm LEVEL | message [source:line]"),
    // read at nNowMs. Returns the events it makes.
    std::vector<StreamEvent> Feed(const std::string& strLine, uint64_t nNowMs);
    // A line logged up to the stop, read after it: counts chunks and sound
    // lost, but the connection's end by the stop is no event.
    void FeedAfterStop(const std::string& strLine);
    // The sound lost since the last call, as events (none when nothing was
    // lost), and once a minute at most the advice when drops pass 5 % of the
    // last 10 s.
    std::vector<StreamEvent> TakeLossEvents(uint64_t nNowMs);
    // Sound the capture lost since the last call (or TakeLossEvents), as one
    // event line; empty when none.
    std::string TakeCaptureLossEvent();

    bool Connected() const { return m_bConnected; }
    uint64_t Chunks() const { return m_nChunks + (m_bChunkPending ? 1 : 0); }
    uint64_t Drops() const { return m_nDrops; }
    uint32_t Reconnects() const { return m_nReconnects; }
    // Sound dropped by flow control, and lost at capture, in milliseconds.
    uint64_t DroppedMs() const;
    uint64_t CaptureLostMs() const { return m_nCaptureLostMs; }
    // Milliseconds without a connection up to nNowMs.
    uint64_t DownMs(uint64_t nNowMs) const;
    // Unreachable at the end, or for more than half of the stream.
    bool MostlyUnreachable(uint64_t nNowMs) const;

    // The message part of a log line: after "| ", without a trailing " [source:line]".
    static std::string Message(const std::string& strLine);
    // The milliseconds of sound a capture-loss message of the library tells
    // ("Capture overrun: <ms> ms of sound lost, ..."); false for other messages.
    static bool CaptureLossMs(const std::string& strMessage, uint64_t& nLostMs);
    // Whether a log line is a capture loss.
    static bool IsCaptureLoss(const std::string& strLine);
    // The buffer size to suggest when a share of the buffers is dropped:
    // three buffers must span the round trip, with room to spare.
    static long long SuggestedBufferBytes(double dBufferMs, double dDroppedShare, long long nFrameBytes,
                                          long long nBytesPerSecond);

private:
    // Counts chunks, drops and capture losses; false for a line it does not count.
    bool Count(const std::string& strLine, const std::string& strMessage);

    uint64_t m_nStartMs;
    double m_dBufferMs;
    long long m_nFrameBytes;
    long long m_nBytesPerSecond;
    bool m_bConnected = true;  // the start connected
    bool m_bReconnecting = false;
    uint64_t m_nLostAtMs = 0;
    uint64_t m_nDownMs = 0;  // closed outages
    uint64_t m_nChunks = 0;
    bool m_bChunkPending = false;  // the last chunk's line, its send not yet known to have failed
    uint64_t m_nDrops = 0;
    uint64_t m_nDropsReported = 0;
    uint64_t m_nCaptureLostMs = 0;
    uint64_t m_nCaptureLostReportedMs = 0;
    std::deque<uint64_t> m_dequeDropTimes;  // of the last 10 s
    uint64_t m_nAdvisedAtMs = 0;
    bool m_bAdvised = false;
    uint32_t m_nReconnects = 0;
    bool m_bStartConnectSeen = false;
};

// A capture loss for a person: "0.4 s", below a tenth of a second "0.02 s".
std::string CaptureLossSeconds(uint64_t nMs);
