#pragma once
// What a running stream does, read from the library's own log: connected,
// connection lost, reconnecting (and after how long it is back), the projector
// unreachable, chunks sent, buffers dropped by flow control and sound the
// capture lost.
#include <cstdint>
#include <string>
#include <vector>

class StreamStatus {
public:
    // nStartMs: when the start returned, connected (host clock, milliseconds).
    explicit StreamStatus(uint64_t nStartMs) : m_nStartMs(nStartMs) {}

    // One log line as the library wrote it ("HH:MM:SS.mmm LEVEL | message [source:line]"),
    // read at nNowMs. Returns the events it makes, as lines for a person.
    std::vector<std::string> Feed(const std::string& strLine, uint64_t nNowMs);
    // Buffers dropped since the last call, as one event line (empty when none).
    std::string TakeDropEvent();
    // Sound the capture lost since the last call, as one event line (empty when none).
    std::string TakeCaptureLossEvent();

    bool Connected() const { return m_bConnected; }
    uint64_t Chunks() const { return m_nChunks; }
    uint64_t Drops() const { return m_nDrops; }
    uint32_t Reconnects() const { return m_nReconnects; }
    // Milliseconds of sound the capture lost because its reader fell behind.
    uint64_t CaptureLostMs() const { return m_nCaptureLostMs; }
    // Milliseconds without a connection up to nNowMs.
    uint64_t DownMs(uint64_t nNowMs) const;
    // Unreachable at the end, or for more than half of the stream.
    bool MostlyUnreachable(uint64_t nNowMs) const;

    // A capture loss line: one the stream's totals need even after the stop.
    static bool IsCaptureLoss(const std::string& strLine);
    // The message part of a log line: after "| ", without a trailing " [source:line]".
    static std::string Message(const std::string& strLine);

private:
    uint64_t m_nStartMs;
    bool m_bConnected = true;  // the start connected
    bool m_bReconnecting = false;
    uint64_t m_nLostAtMs = 0;
    uint64_t m_nDownMs = 0;      // closed outages
    uint64_t m_nChunks = 0;
    uint64_t m_nDrops = 0;
    uint64_t m_nDropsReported = 0;
    uint32_t m_nReconnects = 0;
    uint64_t m_nCaptureLostMs = 0;
    uint64_t m_nCaptureLostReportedMs = 0;
    bool m_bStartConnectSeen = false;
};

// A capture loss for a person: "0.4 s", below a tenth of a second "0.02 s".
std::string CaptureLossSeconds(uint64_t nMs);
