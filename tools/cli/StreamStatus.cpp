/*
 * Turns log lines into events, running totals and advice on the buffer size. While the stream
 * runs, Feed gives each line to Count, which keeps the totals of chunks, drops and capture loss;
 * lines it does not consume drive the connected and reconnecting state. TakeLossEvents reports
 * what the totals gained since its last call, so losses come out grouped rather than per line.
 * FeedAfterStop updates totals without making events. Times are milliseconds on the clock of
 * nStartMs and must not run backwards, because their differences are unsigned.
 */
#include "StreamStatus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "JsonLine.h"

namespace {

bool StartsWith(const std::string& strText, const char* szPrefix) { return strText.rfind(szPrefix, 0) == 0; }

std::string Seconds(uint64_t nMs) {
    char szText[32];
    std::snprintf(szText, sizeof szText, "%.1f s", static_cast<double>(nMs) / 1000.0);
    return szText;
}

constexpr int32_t kNoConnection = -6528001;
constexpr uint64_t kDropWindowMs = 10000;
constexpr double kDropShareForAdvice = 0.05;
constexpr uint64_t kAdviceEveryMs = 60000;
constexpr long long kMaxSuggestedBufferBytes = 16LL * 1024 * 1024;

StreamEvent Event(std::string strText, const JsonLine& json) { return {std::move(strText), json.Str(), false}; }
StreamEvent Warning(std::string strText, const JsonLine& json) { return {std::move(strText), json.Str(), true}; }

}  // namespace

// Frame size and byte rate are raised to at least 1 because both are used as divisors later.
StreamStatus::StreamStatus(uint64_t nStartMs, double dBufferMs, long long nFrameBytes, long long nBytesPerSecond)
    : m_nStartMs(nStartMs),
      m_dBufferMs(dBufferMs),
      m_nFrameBytes(std::max(1LL, nFrameBytes)),
      m_nBytesPerSecond(std::max(1LL, nBytesPerSecond)) {}

// Cuts the prefix up to the first bar and the bracketed source at the end: "x | SendAudioChunk 4
// sock:-1 [AudioLink.cpp:80]" becomes "SendAudioChunk 4 sock:-1". Count relies on this when it
// tests how a message ends.
std::string StreamStatus::Message(const std::string& strLine) {
    const size_t nBar = strLine.find("| ");
    std::string strMessage = nBar == std::string::npos ? strLine : strLine.substr(nBar + 2);
    const size_t nSource = strMessage.rfind(" [");
    if (nSource != std::string::npos && !strMessage.empty() && strMessage.back() == ']') strMessage.resize(nSource);
    return strMessage;
}

bool StreamStatus::CaptureLossMs(const std::string& strMessage, uint64_t& nLostMs) {
    static const char kCaptureOverrun[] = "Capture overrun: ";
    if (!StartsWith(strMessage, kCaptureOverrun)) return false;
    // sizeof counts the terminating zero, hence the - 1 to land on the first digit. Text without
    // digits gives 0 and still counts as a capture line.
    nLostMs = std::strtoull(strMessage.c_str() + sizeof kCaptureOverrun - 1, nullptr, 10);
    return true;
}

bool StreamStatus::IsCaptureLoss(const std::string& strLine) {
    uint64_t nLostMs = 0;
    return CaptureLossMs(Message(strLine), nLostMs);
}

// Short losses get two decimals: 40 ms reads "0.04 s", where one decimal would show "0.0 s".
std::string CaptureLossSeconds(uint64_t nMs) {
    char szText[32];
    std::snprintf(szText, sizeof szText, nMs < 100 ? "%.2f s" : "%.1f s", static_cast<double>(nMs) / 1000.0);
    return szText;
}

// Moves the reported mark up to the total, so a second call with no new loss returns an empty
// text.
std::string StreamStatus::TakeCaptureLossEvent() {
    const uint64_t nNewMs = m_nCaptureLostMs - m_nCaptureLostReportedMs;
    if (nNewMs == 0) return "";
    m_nCaptureLostReportedMs = m_nCaptureLostMs;
    return "capture lost " + CaptureLossSeconds(nNewMs) + ": the reader fell behind";
}

// For example, 125 ms buffers with half of them dropped give a round trip of 375 / 0.5 = 750 ms
// and a wanted buffer of 500 ms; at 176400 bytes per second and 4-byte frames that is 22050
// frames, or 88200 bytes.
long long StreamStatus::SuggestedBufferBytes(double dBufferMs, double dDroppedShare, long long nFrameBytes,
                                             long long nBytesPerSecond) {
    // With at most three buffers unacknowledged, about 3 x buffer / round
    // trip of the buffers get through: the round trip is about
    // 3 x buffer / (1 - share). Three buffers of twice that round trip's
    // third leave room for a delay that varies.
    const double dShare = std::clamp(dDroppedShare, 0.0, 0.9);
    const double dRoundTripMs = 3.0 * dBufferMs / (1.0 - dShare);
    // Rounds up to a multiple of 10 ms; the 1e-9 stops a tiny floating-point excess from lifting
    // an exact 500 to 510.
    const double dWantedMs = std::ceil(2.0 * dRoundTripMs / 3.0 / 10.0 - 1e-9) * 10.0;
    const auto nFrames = static_cast<long long>(
        std::ceil(dWantedMs * static_cast<double>(nBytesPerSecond) / 1000.0 / static_cast<double>(nFrameBytes)));
    // The cap is cut down to whole frames as well: with 18-byte frames it is 16777206, not
    // 16777216.
    return std::min(kMaxSuggestedBufferBytes / nFrameBytes * nFrameBytes, nFrames * nFrameBytes);
}

// Returns true when the line needs no further handling. The drop test must come before the general
// "SendAudioChunk " test, which would match drop lines too. Of two sends followed by a link error,
// the first is counted and the second is not.
bool StreamStatus::Count(const std::string& strLine, const std::string& strMessage) {
    uint64_t nLostMs = 0;
    if (StartsWith(strMessage, "SendAudioChunk drop one audio chunk")) {
        ++m_nDrops;
    } else if (StartsWith(strMessage, "SendAudioChunk ")) {
        // A chunk counts once no send error of the link follows it: the line
        // comes before the send, and a send that fails (a lost connection, the
        // stop's close) delivers nothing; nor does one with no socket left.
        if (m_bChunkPending) ++m_nChunks;
        const bool bNoSocket = strMessage.size() >= 8 && strMessage.compare(strMessage.size() - 8, 8, " sock:-1") == 0;
        m_bChunkPending = !bNoSocket;
    } else if (StartsWith(strMessage, "ErrorCode=") && strLine.find("[AudioLink.cpp:") != std::string::npos) {
        m_bChunkPending = false;
        return false;  // also an event
    } else if (CaptureLossMs(strMessage, nLostMs)) {
        m_nCaptureLostMs += nLostMs;
    } else {
        return false;
    }
    return true;
}

std::vector<StreamEvent> StreamStatus::Feed(const std::string& strLine, uint64_t nNowMs) {
    std::vector<StreamEvent> vecEvents;
    const std::string strMessage = Message(strLine);
    const auto nAtMs = static_cast<long long>(nNowMs - m_nStartMs);
    // Compared after Count to tell a drop from the other lines it consumes; the times of drops
    // feed the advice window.
    const uint64_t nDrops = m_nDrops;
    if (Count(strLine, strMessage)) {
        if (m_nDrops != nDrops) m_dequeDropTimes.push_back(nNowMs);
    } else if (StartsWith(strMessage, "OpenConnect use port#")) {
        // A port line while connected belongs to no outage and changes nothing. Otherwise the
        // outage ends here: lost at 5000 and back at 8000 adds 3000 to m_nDownMs.
        if (!m_bConnected) {
            m_bConnected = true;
            m_bReconnecting = false;
            ++m_nReconnects;
            m_nDownMs += nNowMs - m_nLostAtMs;
            vecEvents.push_back(Event("reconnected after " + Seconds(nNowMs - m_nLostAtMs),
                                      JsonLine("reconnected")
                                          .Number("at_ms", nAtMs)
                                          .Number("after_ms", static_cast<long long>(nNowMs - m_nLostAtMs))));
        }
    } else if (StartsWith(strMessage, "OpenConnect ") && strMessage.find("failed") == std::string::npos) {
        // The first attempt is the start's own; every later one is a reconnect.
        if (!m_bStartConnectSeen) {
            m_bStartConnectSeen = true;
        } else {
            // An attempt can be the first sign of a loss. If an error line already marked it,
            // m_nLostAtMs keeps that earlier time.
            if (m_bConnected) {
                m_bConnected = false;
                m_nLostAtMs = nNowMs;
            }
            // Further attempts in the same outage stay silent until a reconnect clears the flag.
            if (!m_bReconnecting)
                vecEvents.push_back(Event("reconnecting…", JsonLine("reconnecting").Number("at_ms", nAtMs)));
            m_bReconnecting = true;
        }
    } else if (StartsWith(strMessage, "ErrorCode=")) {
        // Skips the 10 characters of "ErrorCode=".
        const int32_t nCode = static_cast<int32_t>(std::strtol(strMessage.c_str() + 10, nullptr, 10));
        const size_t nArrow = strMessage.find(" -> ");
        const std::string strReason = nArrow == std::string::npos ? strMessage : strMessage.substr(nArrow + 4);
        // This code leaves the connection state alone and warns on each such line; other codes
        // warn once, on the change from connected to lost.
        if (nCode == kNoConnection) {
            vecEvents.push_back(Warning("projector unreachable (" + strReason + "); trying again",
                                        JsonLine("unreachable").Number("at_ms", nAtMs).Text("reason", strReason)));
        } else if (m_bConnected) {
            m_bConnected = false;
            m_nLostAtMs = nNowMs;
            vecEvents.push_back(Warning("connection lost: " + strReason,
                                        JsonLine("lost").Number("at_ms", nAtMs).Text("reason", strReason)));
        }
    }
    return vecEvents;
}

// The result is ignored and no drop time is stored, so late lines reach the totals but not the
// advice window.
void StreamStatus::FeedAfterStop(const std::string& strLine) { Count(strLine, Message(strLine)); }

std::vector<StreamEvent> StreamStatus::TakeLossEvents(uint64_t nNowMs) {
    std::vector<StreamEvent> vecEvents;
    const auto nAtMs = static_cast<long long>(nNowMs - m_nStartMs);
    // With 7 drops in total and 4 reported, 3 are new; at 125 ms each that is 375 ms of lost
    // sound.
    const uint64_t nNewDrops = m_nDrops - m_nDropsReported;
    if (nNewDrops > 0) {
        m_nDropsReported = m_nDrops;
        const auto nLostMs = static_cast<uint64_t>(std::llround(static_cast<double>(nNewDrops) * m_dBufferMs));
        vecEvents.push_back(Warning("dropped " + std::to_string(nNewDrops) +
                                        (nNewDrops == 1 ? " buffer, " : " buffers, ") + Seconds(nLostMs) +
                                        " of sound lost (flow control: the projector acknowledges too slowly)",
                                    JsonLine("sound_lost")
                                        .Number("at_ms", nAtMs)
                                        .Text("cause", "flow_control")
                                        .Number("buffers", static_cast<long long>(nNewDrops))
                                        .Number("lost_ms", static_cast<long long>(nLostMs))));
    }
    // Taken before TakeCaptureLossEvent moves the mark, since the JSON line needs the same amount.
    const uint64_t nNewCaptureLostMs = m_nCaptureLostMs - m_nCaptureLostReportedMs;
    if (nNewCaptureLostMs > 0) {
        vecEvents.push_back(
            Warning(TakeCaptureLossEvent(), JsonLine("sound_lost")
                                                .Number("at_ms", nAtMs)
                                                .Text("cause", "capture")
                                                .Number("lost_ms", static_cast<long long>(nNewCaptureLostMs))));
    }

    // Times were added in order, so the expired ones are at the front; a drop at 2000 leaves the
    // window at 12000.
    while (!m_dequeDropTimes.empty() && m_dequeDropTimes.front() + kDropWindowMs <= nNowMs)
        m_dequeDropTimes.pop_front();
    const bool bFullWindow = nNowMs - m_nStartMs >= kDropWindowMs;
    // Eight drops of 125 ms make 1000 of 10000 ms, a share of 0.1 and enough for advice; four make
    // 0.05, which is not above the threshold. Long buffers can push the share past 1, so it is
    // capped where it is reported.
    const double dShare =
        static_cast<double>(m_dequeDropTimes.size()) * m_dBufferMs / static_cast<double>(kDropWindowMs);
    // Advice waits for a full window, then repeats at most once a minute; m_bAdvised lets the
    // first one through without that wait.
    if (bFullWindow && dShare > kDropShareForAdvice && (!m_bAdvised || nNowMs - m_nAdvisedAtMs >= kAdviceEveryMs)) {
        m_bAdvised = true;
        m_nAdvisedAtMs = nNowMs;
        const long long nSuggested = SuggestedBufferBytes(m_dBufferMs, dShare, m_nFrameBytes, m_nBytesPerSecond);
        const double dSuggestedMs = 1000.0 * static_cast<double>(nSuggested) / static_cast<double>(m_nBytesPerSecond);
        char szText[320];
        std::snprintf(szText, sizeof szText,
                      "%.0f %% of the sound of the last 10 s was dropped: the round trip to the projector is longer "
                      "than three buffers (%.0f ms); try --buffer %lld (%.0f ms per buffer)",
                      100.0 * std::min(dShare, 1.0), 3.0 * m_dBufferMs, nSuggested, dSuggestedMs);
        vecEvents.push_back(Warning(szText, JsonLine("advice")
                                                .Number("at_ms", nAtMs)
                                                .Decimal("dropped_share", std::min(dShare, 1.0))
                                                .Number("window_ms", static_cast<long long>(3.0 * m_dBufferMs))
                                                .Number("suggested_buffer", nSuggested)));
    }
    return vecEvents;
}

uint64_t StreamStatus::DroppedMs() const {
    return static_cast<uint64_t>(std::llround(static_cast<double>(m_nDrops) * m_dBufferMs));
}

// Finished outages plus the one still running, if any.
uint64_t StreamStatus::DownMs(uint64_t nNowMs) const { return m_nDownMs + (m_bConnected ? 0 : nNowMs - m_nLostAtMs); }

bool StreamStatus::MostlyUnreachable(uint64_t nNowMs) const {
    // Doubling the down time avoids a rounded half: 31 s down in a 60 s run is mostly unreachable,
    // exactly 30 s is not, unless the connection is down right now.
    return !m_bConnected || 2 * DownMs(nNowMs) > nNowMs - m_nStartMs;
}
