#pragma once
// What the stream does, kept for VelmorinGetStatus: the state and its changes,
// the start's result, the last error, the device and the format, and the time
// without a connection. The link's own counters (chunks, bytes, drops,
// sequence numbers) stay in the AudioLink and are read from there. Every
// holder of the record's lock only copies a few fields, so a status read waits
// for nothing longer than a copy.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "velmorin/velmorin.h"

class AudioLink;

class StatusRecord {
public:
    // A start begins: the counters of the last stream go, the state is connecting.
    void BeginStart(int32_t nSampleRate, int32_t nChannels, int32_t nBitsPerSample, int32_t nBufferBytes);
    // The start returns nResult: streaming when 0, idle otherwise.
    void EndStart(int32_t nResult);
    void SetDevice(const char* szName);
    void CountConnection();
    // A send failed while the stream ran: the outage begins (once for the
    // failed reconnects that follow it).
    void BeginOutage();
    // The reconnect connected and announced: streaming again.
    void EndOutage();
    // The host's stop ended the stream (after a start had begun).
    void EndStream();
    // A negative error code as recorded, with its composed message.
    void RecordError(int32_t nCode, const char* szMessage);
    // Sound the capture reports lost; what falls within an outage is counted
    // as time without a connection, not again as capture loss.
    void CountCaptureLoss(uint32_t nLostMs);
    // The capture device went away, and is open again: the time between is
    // sound lost at capture (counted while it lasts).
    void BeginCaptureOutage();
    void EndCaptureOutage();
    void SetPeakLevel(uint32_t nPeak) { m_nPeakLevel.store(nPeak, std::memory_order_relaxed); }

    // The whole status as of now, the link's counters read from link.
    void Read(VelmorinStatus& status, const AudioLink& link);

private:
    static uint64_t NowMs();
    // The outage under way and the closed ones, up to nNowMs; under the lock.
    uint64_t DisconnectedMs(uint64_t nNowMs) const;
    // The capture outages up to nNowMs, the one under way included; under the lock.
    uint64_t CaptureGoneMs(uint64_t nNowMs) const;
    // The capture ends with the stream: an outage under way closes at nNowMs.
    void EndCaptureLocked(uint64_t nNowMs);

    std::mutex m_lock;
    int32_t m_nState = VELMORIN_STATE_IDLE;
    uint64_t m_nStateSinceMs = 0;
    int32_t m_nStartResult = VELMORIN_START_PENDING;
    int32_t m_nErrorCode = 0;
    char m_szErrorText[sizeof(VelmorinStatus::error_text)] = {};
    char m_szDevice[sizeof(VelmorinStatus::device_name)] = {};
    uint32_t m_nConnections = 0;
    int32_t m_nSampleRate = 0;
    int32_t m_nChannels = 0;
    int32_t m_nBitsPerSample = 0;
    int32_t m_nBufferBytes = 0;
    uint64_t m_nStartMs = 0;
    uint64_t m_nEndMs = 0;  // 0 while the stream may still run
    uint64_t m_nClosedOutagesMs = 0;
    // Outage time that a capture-loss report may still take as its cause:
    // the recorder reports what it lost during a reconnect only after it.
    uint64_t m_nOutageCreditMs = 0;
    uint64_t m_nCreditUntilMs = 0;
    uint64_t m_nCaptureLostMs = 0;
    // The first error while connected, and the one that ended the last lost connection.
    int32_t m_nFirstErrorConnected = 0;
    int32_t m_nLostCode = 0;
    uint32_t m_nOutages = 0;
    int32_t m_nCaptureState = VELMORIN_CAPTURE_OFF;
    uint64_t m_nCaptureGoneSinceMs = 0;   // with VELMORIN_CAPTURE_GONE
    uint64_t m_nCaptureGoneClosedMs = 0;  // of the outages that ended
    uint32_t m_nCaptureOutages = 0;
    std::atomic<uint32_t> m_nPeakLevel{0};
};
