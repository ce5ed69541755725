/*
 * Keeps the account of a stream that status readers copy: state, results, errors and outage times.
 * BeginStart resets it, EndStart settles it as streaming or idle, the outage calls move it between
 * streaming and reconnecting, and EndStream freezes it. These fields change under m_lock; the peak
 * level is atomic, and the chunk counters live in the AudioLink. An outage under way is held as
 * its start time beside the total of closed ones, so Read can add the running part without
 * changing anything.
 */
#include "api/StatusRecord.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "audio_link/AudioLink.h"

namespace {

// How long after a reconnect a capture-loss report may still come from it.
constexpr uint64_t kOutageLossWindowMs = 3000;

// Cuts the text to nSize - 1 bytes and ends it with a NUL. nSize must be at least 1, or the
// subtraction wraps.
void CopyText(char* pTarget, size_t nSize, const char* szText, size_t nLength) {
    const size_t nCopied = std::min(nLength, nSize - 1);
    std::memcpy(pTarget, szText, nCopied);
    pTarget[nCopied] = '\0';
}

}  // namespace

uint64_t StatusRecord::NowMs() {
    using namespace std::chrono;
    // A steady clock keeps durations right when the system time is changed; the values mean
    // something only as differences.
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void StatusRecord::BeginStart(int32_t nSampleRate, int32_t nChannels, int32_t nBitsPerSample, int32_t nBufferBytes) {
    const uint64_t nNow = NowMs();
    std::lock_guard<std::mutex> guard(m_lock);
    m_nState = VELMORIN_STATE_CONNECTING;
    m_nStateSinceMs = nNow;
    m_nStartResult = VELMORIN_START_PENDING;
    m_nErrorCode = 0;
    m_szErrorText[0] = '\0';
    m_szDevice[0] = '\0';
    m_nConnections = 0;
    m_nSampleRate = nSampleRate;
    m_nChannels = nChannels;
    m_nBitsPerSample = nBitsPerSample;
    m_nBufferBytes = nBufferBytes;
    m_nStartMs = nNow;
    // 0 means not ended: Read then measures elapsed time up to now, and capture outages can still
    // be recorded.
    m_nEndMs = 0;
    m_nClosedOutagesMs = 0;
    m_nOutageCreditMs = 0;
    m_nCreditUntilMs = 0;
    m_nCaptureLostMs = 0;
    m_nFirstErrorConnected = 0;
    m_nLostCode = 0;
    m_nOutages = 0;
    m_nCaptureState = VELMORIN_CAPTURE_OFF;
    m_nCaptureGoneSinceMs = 0;
    m_nCaptureGoneClosedMs = 0;
    m_nCaptureOutages = 0;
    m_nPeakLevel = 0;
}

void StatusRecord::EndStart(int32_t nResult) {
    const uint64_t nNow = NowMs();
    std::lock_guard<std::mutex> guard(m_lock);
    m_nStartResult = nResult;
    m_nState = nResult == 0 ? VELMORIN_STATE_STREAMING : VELMORIN_STATE_IDLE;
    m_nStateSinceMs = nNow;
    if (nResult != 0) m_nEndMs = nNow;
    // The capture may have gone away already, before the start returned.
    if (nResult == 0 && m_nCaptureState == VELMORIN_CAPTURE_OFF) m_nCaptureState = VELMORIN_CAPTURE_ON;
    // Closes a capture outage that began during the failed start, so its time stops growing.
    if (nResult != 0) EndCaptureLocked(nNow);
}

void StatusRecord::SetDevice(const char* szName) {
    std::lock_guard<std::mutex> guard(m_lock);
    CopyText(m_szDevice, sizeof m_szDevice, szName, std::strlen(szName));
}

void StatusRecord::CountConnection() {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_nConnections;
}

void StatusRecord::BeginOutage() {
    const uint64_t nNow = NowMs();
    std::lock_guard<std::mutex> guard(m_lock);
    // The pump calls this for every buffer whose send fails. While already reconnecting the call
    // changes nothing, so a loss that takes several tries stays one outage timed from its first
    // failure.
    if (m_nState != VELMORIN_STATE_STREAMING) return;
    m_nState = VELMORIN_STATE_RECONNECTING;
    m_nStateSinceMs = nNow;
    ++m_nOutages;
    // The first error while streaming is taken as the cause, since later ones may only follow from
    // it. If none was recorded in that state, the latest error stands in.
    m_nLostCode = m_nFirstErrorConnected != 0 ? m_nFirstErrorConnected : m_nErrorCode;
    m_nFirstErrorConnected = 0;
}

void StatusRecord::EndOutage() {
    const uint64_t nNow = NowMs();
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_nState != VELMORIN_STATE_RECONNECTING) return;
    const uint64_t nOutageMs = nNow - m_nStateSinceMs;
    m_nClosedOutagesMs += nOutageMs;
    // The reconnect runs on the recording thread, so sound can overrun meanwhile and be reported
    // only afterwards. This credit lets CountCaptureLoss leave out what disconnected_ms already
    // covers.
    m_nOutageCreditMs += nOutageMs;
    m_nCreditUntilMs = nNow + kOutageLossWindowMs;
    m_nState = VELMORIN_STATE_STREAMING;
    m_nStateSinceMs = nNow;
    m_nFirstErrorConnected = 0;
}

void StatusRecord::EndStream() {
    const uint64_t nNow = NowMs();
    std::lock_guard<std::mutex> guard(m_lock);
    // A stop after a failed start leaves the state idle, and a second stop does not move the end
    // time.
    if (m_nState == VELMORIN_STATE_IDLE || m_nState == VELMORIN_STATE_STOPPED) return;
    if (m_nState == VELMORIN_STATE_RECONNECTING) m_nClosedOutagesMs += nNow - m_nStateSinceMs;
    m_nState = VELMORIN_STATE_STOPPED;
    m_nStateSinceMs = nNow;
    m_nEndMs = nNow;
    EndCaptureLocked(nNow);
}

void StatusRecord::BeginCaptureOutage() {
    const uint64_t nNow = NowMs();
    std::lock_guard<std::mutex> guard(m_lock);
    // Repeated reports of one outage count once, and none is opened after the stream has ended.
    if (m_nCaptureState == VELMORIN_CAPTURE_GONE || m_nEndMs != 0) return;
    m_nCaptureState = VELMORIN_CAPTURE_GONE;
    m_nCaptureGoneSinceMs = nNow;
    ++m_nCaptureOutages;
}

void StatusRecord::EndCaptureOutage() {
    const uint64_t nNow = NowMs();
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_nCaptureState != VELMORIN_CAPTURE_GONE) return;
    m_nCaptureGoneClosedMs += nNow - m_nCaptureGoneSinceMs;
    m_nCaptureState = VELMORIN_CAPTURE_ON;
}

// The caller must hold m_lock. Time of an outage under way is added to the closed total before the
// state that marks it is cleared.
void StatusRecord::EndCaptureLocked(uint64_t nNowMs) {
    if (m_nCaptureState == VELMORIN_CAPTURE_GONE) m_nCaptureGoneClosedMs += nNowMs - m_nCaptureGoneSinceMs;
    m_nCaptureState = VELMORIN_CAPTURE_OFF;
}

uint64_t StatusRecord::CaptureGoneMs(uint64_t nNowMs) const {
    if (m_nCaptureState != VELMORIN_CAPTURE_GONE) return m_nCaptureGoneClosedMs;
    return m_nCaptureGoneClosedMs + (nNowMs - m_nCaptureGoneSinceMs);
}

void StatusRecord::RecordError(int32_t nCode, const char* szMessage) {
    // The text without the " [file:line]" of the raising site.
    size_t nLength = std::strlen(szMessage);
    const char* pLocation = nullptr;
    // Finds the last " [", so earlier brackets survive: "read [x] failed [a.cpp:12]" is stored as
    // "read [x] failed". Text that does not end in "]" is kept whole.
    for (const char* p = szMessage; (p = std::strstr(p, " [")) != nullptr; ++p) pLocation = p;
    if (pLocation != nullptr && nLength > 0 && szMessage[nLength - 1] == ']')
        nLength = static_cast<size_t>(pLocation - szMessage);
    std::lock_guard<std::mutex> guard(m_lock);
    m_nErrorCode = nCode;
    // Keeps the first error of this connection, while m_nErrorCode moves on to the latest.
    if (m_nState == VELMORIN_STATE_STREAMING && m_nFirstErrorConnected == 0) m_nFirstErrorConnected = nCode;
    CopyText(m_szErrorText, sizeof m_szErrorText, szMessage, nLength);
}

void StatusRecord::CountCaptureLoss(uint32_t nLostMs) {
    const uint64_t nNow = NowMs();
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_nState == VELMORIN_STATE_RECONNECTING) return;  // the outage counts it
    if (nNow > m_nCreditUntilMs) m_nOutageCreditMs = 0;
    // After an outage of 2000 ms, a report of 2500 ms within the window uses up the credit and
    // counts 500 ms as lost; a further 100 ms then counts in full.
    const uint64_t nOfOutage = std::min<uint64_t>(nLostMs, m_nOutageCreditMs);
    m_nOutageCreditMs -= nOfOutage;
    m_nCaptureLostMs += nLostMs - nOfOutage;
}

// Read calls this with m_lock held. While reconnecting, m_nStateSinceMs is the moment the
// connection was lost.
uint64_t StatusRecord::DisconnectedMs(uint64_t nNowMs) const {
    if (m_nState != VELMORIN_STATE_RECONNECTING) return m_nClosedOutagesMs;
    return m_nClosedOutagesMs + (nNowMs - m_nStateSinceMs);
}

void StatusRecord::Read(VelmorinStatus& status, const AudioLink& link) {
    const uint64_t nNow = NowMs();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        status.state = m_nState;
        // Capped instead of wrapping, which 32 bits of milliseconds would do after about 49 days.
        status.state_ms = static_cast<uint32_t>(std::min<uint64_t>(nNow - m_nStateSinceMs, UINT32_MAX));
        status.start_result = m_nStartResult;
        status.error_code = m_nErrorCode;
        // Copies the whole array, so m_szErrorText must be no smaller than the status field; the
        // same holds for the device name.
        std::memcpy(status.error_text, m_szErrorText, sizeof status.error_text);
        std::memcpy(status.device_name, m_szDevice, sizeof status.device_name);
        status.connections = m_nConnections;
        status.sample_rate = m_nSampleRate;
        status.channels = m_nChannels;
        status.bits_per_sample = m_nBitsPerSample;
        status.buffer_bytes = m_nBufferBytes;
        status.capture_gone_ms = CaptureGoneMs(nNow);
        // Time the device was away is part of the lost sound, so it is added here and not in
        // CountCaptureLoss.
        status.capture_lost_ms = m_nCaptureLostMs + status.capture_gone_ms;
        status.capture_state = m_nCaptureState;
        status.capture_outages = m_nCaptureOutages;
        status.disconnected_ms = DisconnectedMs(nNow);
        status.lost_code = m_nLostCode;
        status.outages = m_nOutages;
        // 0 before the first start; after the end it stays at the stream's full length.
        status.elapsed_ms = m_nStartMs == 0 ? 0 : (m_nEndMs != 0 ? m_nEndMs : nNow) - m_nStartMs;
    }
    const bool bConnecting = status.state == VELMORIN_STATE_CONNECTING || status.state == VELMORIN_STATE_RECONNECTING;
    status.connect_failures = bConnecting ? link.ConnectFailures() : 0;
    status.peak_level = m_nPeakLevel.load(std::memory_order_relaxed);
    // The link is read after m_lock is released, so these counters can be slightly newer than the
    // fields above.
    status.chunks_sent = link.ChunksSent();
    status.bytes_sent = link.BytesSent();
    status.chunks_dropped = link.ChunksDropped();
    status.send_sequence = link.SendSequence();
    status.ack_sequence = link.LastAckReceived();
    status.projector_version = link.ServerVersion();
    status.wire_form = static_cast<int32_t>(link.CurrentWireForm());
}
