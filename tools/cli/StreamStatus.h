#pragma once
// What a running stream does, from the library's status as the status loop
// reads it at each tick: the connection lost (and why), reconnecting, the
// projector refusing, back after how long; the capture device away and back;
// sound lost to flow control and at capture, with the buffer advice; silence. Totals go on across the starts of
// one command (a stream that follows its projector to a new address).
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "velmorin/velmorin.h"

// One thing that happened, for a person and as a JSON line. A warning (the
// connection lost, the projector refusing, sound lost) is told under --quiet too.
struct StreamEvent {
    std::string strText;
    std::string strJson;
    bool bWarning = false;
};

class StreamStatus {
public:
    // nStartMs: when the start returned, connected (host clock, milliseconds);
    // strTarget: the projector as "address:port"; dBufferMs: the sound one
    // capture buffer holds; nFrameBytes and nBytesPerSecond: the stream's
    // format, for a buffer size to suggest.
    StreamStatus(uint64_t nStartMs, std::string strTarget, double dBufferMs = 0, long long nFrameBytes = 4,
                 long long nBytesPerSecond = 176400);

    // A status read at nNowMs: the connection's events since the last read.
    std::vector<StreamEvent> Update(const VelmorinStatus& status, uint64_t nNowMs);
    // A new start follows (to strTarget), nGapMs after the last one's stop:
    // what the last one counted is kept, the gap is time without a connection.
    void BeginNewStart(std::string strTarget, uint64_t nGapMs);
    // When the outage under way began (host clock), as of the last read.
    uint64_t OutageSinceMs() const { return m_nOutageSinceMs; }
    // The sound lost since the last call, as events (none when nothing was
    // lost), and once a minute at most the advice when drops pass 5 % of the
    // last 10 s.
    std::vector<StreamEvent> TakeLossEvents(uint64_t nNowMs);

    bool Connected() const { return m_last.state == VELMORIN_STATE_STREAMING; }
    uint64_t Chunks() const { return m_base.nChunks + m_last.chunks_sent; }
    uint64_t Drops() const { return m_base.nDrops + m_last.chunks_dropped; }
    uint32_t Reconnects() const;
    // Sound dropped by flow control, and lost at capture, in milliseconds.
    uint64_t DroppedMs() const;
    uint64_t CaptureLostMs() const { return m_base.nCaptureLostMs + m_last.capture_lost_ms; }
    // Of that, while the capture device was away; and how often it went away.
    uint64_t CaptureGoneMs() const { return m_base.nCaptureGoneMs + m_last.capture_gone_ms; }
    uint32_t CaptureOutages() const { return m_base.nCaptureOutages + m_last.capture_outages; }
    bool CaptureGone() const { return m_last.capture_state == VELMORIN_CAPTURE_GONE; }
    // Milliseconds without a connection, as of the last read.
    uint64_t DownMs() const { return m_base.nDownMs + m_last.disconnected_ms; }
    // Milliseconds since the last read that carried sound (or since the start).
    uint64_t SilentMs(uint64_t nNowMs) const { return nNowMs - m_nLastSoundMs; }
    const char* DeviceName() const { return m_last.device_name; }
    // Unreachable at the end, or for more than half of the stream.
    bool MostlyUnreachable(uint64_t nNowMs) const;

    // The buffer size to suggest when a share of the buffers is dropped:
    // three buffers must span the round trip, with room to spare.
    static long long SuggestedBufferBytes(double dBufferMs, double dDroppedShare, long long nFrameBytes,
                                          long long nBytesPerSecond);
    // Why a connection ended, in this program's words, from the status's lost_code.
    static std::string LostReason(int32_t nLostCode, const char* szErrorText);

private:
    struct Totals {
        uint64_t nChunks = 0;
        uint64_t nDrops = 0;
        uint64_t nCaptureLostMs = 0;
        uint64_t nCaptureGoneMs = 0;
        uint32_t nCaptureOutages = 0;
        uint64_t nDownMs = 0;
        uint32_t nReconnects = 0;
    };

    uint64_t m_nStartMs;
    std::string m_strTarget;
    double m_dBufferMs;
    long long m_nFrameBytes;
    long long m_nBytesPerSecond;
    VelmorinStatus m_last{};
    Totals m_base;
    bool m_bRefusalTold = false;  // in the outage under way
    uint64_t m_nOutageSinceMs = 0;
    uint64_t m_nDownBeforeOutageMs = 0;  // the library's time without a connection before it
    uint64_t m_nLastSoundMs;
    uint64_t m_nDropsReported = 0;
    uint64_t m_nCaptureLostReportedMs = 0;      // the reader's part of it
    uint64_t m_nGoneBeforeCaptureOutageMs = 0;  // the library's capture_gone_ms before the outage under way
    std::deque<uint64_t> m_dequeDropTimes;      // of the last 10 s, one per dropped buffer
    uint64_t m_nAdvisedAtMs = 0;
    bool m_bAdvised = false;
};

// The part of a capture loss while the device was away, for a summary:
// " (3.2 s of it while the capture device was away, once)", or "" when it never was.
std::string CaptureAwayText(uint32_t nOutages, uint64_t nGoneMs);

// A capture loss for a person: "0.4 s", below a tenth of a second "0.02 s".
std::string CaptureLossSeconds(uint64_t nMs);
