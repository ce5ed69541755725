/*
 * Turns successive snapshots of the library's status into events and running totals. Update
 * compares each snapshot with the one before, kept in m_last, and reports changes of the
 * connection and of the capture device. TakeLossEvents works on the counters and drop times that
 * Update left, so it belongs after it in each tick. BeginNewStart folds the last snapshot into
 * m_base, so the getters, which add the two, go on counting across starts. The caller passes in
 * the time; no clock is read here.
 */
#include "StreamStatus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "JsonLine.h"

namespace {

std::string Seconds(uint64_t nMs) {
    char szText[32];
    std::snprintf(szText, sizeof szText, "%.1f s", static_cast<double>(nMs) / 1000.0);
    return szText;
}

// The library's code for a projector that closed the connection, and the
// systems' codes of a connection the projector reset or closed under a send
// (Linux ECONNRESET, EPIPE; Windows WSAECONNRESET, WSAECONNABORTED), negated.
constexpr int32_t kGracefulClose = -6528002;
constexpr int32_t kClosedByPeerCodes[] = {kGracefulClose, -104, -32, -10054, -10053};
// A connect refused comes back at once, a timed-out one after the connect limit.
constexpr uint32_t kConnectLimitMs = 10000;
constexpr uint64_t kDropWindowMs = 10000;
constexpr double kDropShareForAdvice = 0.05;
constexpr uint64_t kAdviceEveryMs = 60000;
constexpr long long kMaxSuggestedBufferBytes = 16LL * 1024 * 1024;

StreamEvent Event(std::string strText, const JsonLine& json) { return {std::move(strText), json.Str(), false}; }
StreamEvent Warning(std::string strText, const JsonLine& json) { return {std::move(strText), json.Str(), true}; }

}  // namespace

// The frame size and byte rate are raised to at least 1 because later arithmetic divides by them.
// Silence counts from the start until a read carries sound.
StreamStatus::StreamStatus(uint64_t nStartMs, std::string strTarget, double dBufferMs, long long nFrameBytes,
                           long long nBytesPerSecond)
    : m_nStartMs(nStartMs),
      m_strTarget(std::move(strTarget)),
      m_dBufferMs(dBufferMs),
      m_nFrameBytes(std::max(1LL, nFrameBytes)),
      m_nBytesPerSecond(std::max(1LL, nBytesPerSecond)),
      m_nLastSoundMs(nStartMs) {
    m_last.state = VELMORIN_STATE_STREAMING;  // the start returned connected
}

// One decimal would show 20 ms as "0.0 s", hence two below 100 ms: 20 gives "0.02 s", 400 gives
// "0.4 s".
std::string CaptureLossSeconds(uint64_t nMs) {
    char szText[32];
    std::snprintf(szText, sizeof szText, nMs < 100 ? "%.2f s" : "%.1f s", static_cast<double>(nMs) / 1000.0);
    return szText;
}

std::string CaptureAwayText(uint32_t nOutages, uint64_t nGoneMs) {
    if (nOutages == 0) return "";
    const std::string strTimes = nOutages == 1 ? "once" : std::to_string(nOutages) + " times";
    return " (" + Seconds(nGoneMs) + " of it while the capture device was away, " + strTimes + ")";
}

// The codes of a close by the projector are matched first, whatever the error text says. For other
// codes the text is added in brackets, unless the code is 0 or the text is null or empty.
std::string StreamStatus::LostReason(int32_t nLostCode, const char* szErrorText) {
    if (std::find(std::begin(kClosedByPeerCodes), std::end(kClosedByPeerCodes), nLostCode) !=
        std::end(kClosedByPeerCodes))
        return "the projector closed the connection";
    if (nLostCode == 0 || szErrorText == nullptr || *szErrorText == '\0')
        return "the connection to the projector broke";
    return std::string("the connection to the projector broke (") + szErrorText + ")";
}

// Counters are compared as well as states, so an outage that began and ended between two reads
// still gives its "lost" and "reconnected" events, both from one call. Several outages between two
// reads give a single "lost" event.
std::vector<StreamEvent> StreamStatus::Update(const VelmorinStatus& status, uint64_t nNowMs) {
    std::vector<StreamEvent> vecEvents;
    const auto nAtMs = static_cast<long long>(nNowMs - m_nStartMs);
    if (status.peak_level > 0) m_nLastSoundMs = nNowMs;
    const VelmorinStatus before = m_last;
    m_last = status;
    // The stop's own end of the stream is no event: the state before it stays.
    if (status.state == VELMORIN_STATE_STOPPED) {
        // Connected() and MostlyUnreachable() so go on answering for the stream as it was before
        // the stop, while the counters come from the final read.
        m_last.state = before.state;
        m_last.capture_state = before.capture_state;
    }
    // Dates the outage from its beginning, not from the read that noticed it: a read at 50000 with
    // state_ms 300 gives 49700.
    if (status.state == VELMORIN_STATE_RECONNECTING) m_nOutageSinceMs = nNowMs - status.state_ms;
    // The status carries a count without times, so each newly dropped buffer gets the time of this
    // read. TakeLossEvents measures its window on these entries.
    for (uint64_t i = before.chunks_dropped; i < status.chunks_dropped; ++i) m_dequeDropTimes.push_back(nNowMs);

    // Each connection lost, also one already back by now (a short outage
    // between two reads).
    if (status.outages > before.outages) {
        m_bRefusalTold = false;
        // disconnected_ms adds up over all outages; its value before this one is kept so that the
        // reconnection can tell this outage's length alone.
        m_nDownBeforeOutageMs = before.disconnected_ms;
        const std::string strReason = LostReason(status.lost_code, status.error_text);
        vecEvents.push_back(Warning(
            strReason,
            JsonLine("lost").Number("at_ms", nAtMs).Text("reason", strReason).Number("code", status.lost_code)));
        vecEvents.push_back(Event("reconnecting…", JsonLine("reconnecting").Number("at_ms", nAtMs)));
    }
    // Told once per outage: the flag is cleared when the next outage is counted.
    if (status.state == VELMORIN_STATE_RECONNECTING && status.connect_failures > 0 && !m_bRefusalTold) {
        m_bRefusalTold = true;
        // The age of the outage at the first failure seen tells the two apart: 200 ms means
        // refused, 10050 ms means no answer within the connect limit.
        const bool bRefused = status.state_ms < kConnectLimitMs;
        const std::string strText = "the projector at " + m_strTarget +
                                    (bRefused ? " refuses connections" : " does not answer") + "; trying again";
        vecEvents.push_back(
            Warning(strText,
                    JsonLine("unreachable").Number("at_ms", nAtMs).Text("reason", bRefused ? "refused" : "no_answer")));
    }
    // The capture device away, and back (both told for a short outage between two reads).
    if (status.capture_outages > before.capture_outages) {
        m_nGoneBeforeCaptureOutageMs = before.capture_gone_ms;
        vecEvents.push_back(Warning("the capture device went away; waiting for it to come back",
                                    JsonLine("capture_gone").Number("at_ms", nAtMs)));
    }
    // Needs capture running now, and either an outage counted since the last read or a last read
    // that found the device gone. Without that second part every later read would tell the return
    // again.
    if (status.capture_outages > 0 && status.capture_state == VELMORIN_CAPTURE_ON &&
        (status.capture_outages > before.capture_outages || before.capture_state == VELMORIN_CAPTURE_GONE)) {
        // With 5000 ms gone before this outage and 8200 ms now, the device was away 3200 ms, told
        // as "3.2 s". The min keeps the unsigned difference from wrapping below zero.
        const uint64_t nAwayMs =
            status.capture_gone_ms - std::min(status.capture_gone_ms, m_nGoneBeforeCaptureOutageMs);
        vecEvents.push_back(
            Event("the capture device is back after " + Seconds(nAwayMs),
                  JsonLine("capture_back").Number("at_ms", nAtMs).Number("after_ms", static_cast<long long>(nAwayMs))));
    }
    // The snapshot before the first read is all zeros, so before.connections > 0 keeps the first
    // connection from being told as a reconnection.
    if (status.connections > before.connections && before.connections > 0 && status.outages > 0) {
        const uint64_t nAfterMs = status.disconnected_ms - std::min(status.disconnected_ms, m_nDownBeforeOutageMs);
        vecEvents.push_back(
            Event("reconnected after " + Seconds(nAfterMs),
                  JsonLine("reconnected").Number("at_ms", nAtMs).Number("after_ms", static_cast<long long>(nAfterMs))));
    }
    return vecEvents;
}

// The sums must be taken before m_last is cleared. Clearing it keeps the getters from adding the
// old counters twice and lets the next Update compare against zero. The new start counts as one
// reconnection itself: a last start with 3 connections adds 2 + 1.
void StreamStatus::BeginNewStart(std::string strTarget, uint64_t nGapMs) {
    m_base.nChunks += m_last.chunks_sent;
    m_base.nDrops += m_last.chunks_dropped;
    m_base.nCaptureLostMs += m_last.capture_lost_ms;
    m_base.nCaptureGoneMs += m_last.capture_gone_ms;
    m_base.nCaptureOutages += m_last.capture_outages;
    m_base.nDownMs += m_last.disconnected_ms + nGapMs;
    m_base.nReconnects += (m_last.connections > 1 ? m_last.connections - 1 : 0) + 1;  // the new start's
    m_strTarget = std::move(strTarget);
    m_last = VelmorinStatus{};
    m_last.state = VELMORIN_STATE_STREAMING;
    m_bRefusalTold = false;
}

// The first connection of a start is no reconnection, and the test for more than one keeps the
// unsigned subtraction from wrapping at 0.
uint32_t StreamStatus::Reconnects() const {
    return m_base.nReconnects + (m_last.connections > 1 ? m_last.connections - 1 : 0);
}

// For 125 ms buffers with half of them dropped, the round trip is taken as 3 x 125 / 0.5 = 750 ms
// and the wanted buffer is 500 ms. At 176400 bytes per second and 4 bytes per frame that is 22050
// frames, 88200 bytes. nFrameBytes must not be 0.
long long StreamStatus::SuggestedBufferBytes(double dBufferMs, double dDroppedShare, long long nFrameBytes,
                                             long long nBytesPerSecond) {
    // With at most three buffers unacknowledged, about 3 x buffer / round
    // trip of the buffers get through: the round trip is about
    // 3 x buffer / (1 - share). Three buffers of twice that round trip's
    // third leave room for a delay that varies.
    const double dShare = std::clamp(dDroppedShare, 0.0, 0.9);
    // The share is held at 0.9 or less, so the divisor stays at 0.1 or more even when everything
    // was dropped.
    const double dRoundTripMs = 3.0 * dBufferMs / (1.0 - dShare);
    // Rounded up to whole tens of milliseconds: 501 becomes 510. The 1e-9 keeps a 500 that
    // floating point left a hair too high from becoming 510.
    const double dWantedMs = std::ceil(2.0 * dRoundTripMs / 3.0 / 10.0 - 1e-9) * 10.0;
    const auto nFrames = static_cast<long long>(
        std::ceil(dWantedMs * static_cast<double>(nBytesPerSecond) / 1000.0 / static_cast<double>(nFrameBytes)));
    // The cap is itself cut to whole frames, so the result is a multiple of the frame size either
    // way: with 6-byte frames the cap is 16777212.
    return std::min(kMaxSuggestedBufferBytes / nFrameBytes * nFrameBytes, nFrames * nFrameBytes);
}

// Each kind of loss has a mark of what was already told, and only the growth beyond it becomes an
// event. The marks are compared with totals over all starts, so they stay valid after
// BeginNewStart.
std::vector<StreamEvent> StreamStatus::TakeLossEvents(uint64_t nNowMs) {
    std::vector<StreamEvent> vecEvents;
    const auto nAtMs = static_cast<long long>(nNowMs - m_nStartMs);
    const uint64_t nNewDrops = Drops() - std::min(Drops(), m_nDropsReported);
    if (nNewDrops > 0) {
        m_nDropsReported = Drops();
        // Three dropped buffers of 125 ms make 375 ms, told as "0.4 s".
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
    // The time the device was away is told by its own events, not as the reader's.
    const uint64_t nReaderLostMs = CaptureLostMs() - std::min(CaptureLostMs(), CaptureGoneMs());
    // Of 5000 ms lost with 3200 ms of device absence, 1800 ms are the reader's; what was told of
    // those before is taken off here.
    const uint64_t nNewCaptureLostMs = nReaderLostMs - std::min(nReaderLostMs, m_nCaptureLostReportedMs);
    if (nNewCaptureLostMs > 0) {
        m_nCaptureLostReportedMs = nReaderLostMs;
        vecEvents.push_back(
            Warning("capture lost " + CaptureLossSeconds(nNewCaptureLostMs) + ": the reader fell behind",
                    JsonLine("sound_lost")
                        .Number("at_ms", nAtMs)
                        .Text("cause", "capture")
                        .Number("lost_ms", static_cast<long long>(nNewCaptureLostMs))));
    }

    // Entries are appended in the order of the reads, so the old ones are all at the front. One
    // exactly 10 s old is already out.
    while (!m_dequeDropTimes.empty() && m_dequeDropTimes.front() + kDropWindowMs <= nNowMs)
        m_dequeDropTimes.pop_front();
    // The share is measured against the whole 10 s, so a younger stream gets no advice yet.
    const bool bFullWindow = nNowMs - m_nStartMs >= kDropWindowMs;
    const double dShare =
        static_cast<double>(m_dequeDropTimes.size()) * m_dBufferMs / static_cast<double>(kDropWindowMs);
    // The share must exceed 5 %: with 125 ms buffers, four drops in the window are exactly 500 ms
    // of 10 s and stay quiet, five bring the advice. It then rests for a minute, however many
    // buffers are dropped.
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

// Converts the total in one go, so the rounding of the single loss events does not add up here.
uint64_t StreamStatus::DroppedMs() const {
    return static_cast<uint64_t>(std::llround(static_cast<double>(Drops()) * m_dBufferMs));
}

// Down for 30 s of a 60 s stream is not yet mostly, 31 s is. A stream that was still reconnecting
// counts as unreachable however long it ran before.
bool StreamStatus::MostlyUnreachable(uint64_t nNowMs) const {
    return m_last.state == VELMORIN_STATE_RECONNECTING || 2 * DownMs() > nNowMs - m_nStartMs;
}
