#pragma once
// The audio streaming client: announces the stream format, sends captured audio
// as chunk messages under acknowledgement-based flow control, and takes in the
// projector's acknowledgements and protocol version.
#include <atomic>
#include <cstdint>
#include <string>

#include "transport/ProtocolBase.h"

class AudioLink : public ProtocolBase {
public:
    // Result of SendAudioChunk when flow control dropped the buffer.
    static constexpr int32_t kChunkDropped = 10;

    // bOpenLogNow false: the log waits for OpenLog (the library's own link
    // where the platform opens it at the first start, kLogOpensAtFirstStart).
    explicit AudioLink(bool bOpenLogNow = true);
    ~AudioLink() override;

    // Opens Velmorin.log when it exists and writes the begin lines, once.
    // Not called while the link's threads run.
    void OpenLog();

    // 0, or the negated system error of the failed send.
    int32_t SendStreamFormat(int32_t nSampleRate, int32_t nChannels, int32_t nBitsPerSample);
    // 0 sent, kChunkDropped, or the negated system error of the failed send.
    int32_t SendAudioChunk(uint32_t nBytes, const char* pData);

    // What the stream's status tells of the link. The counters go on across
    // connections until ResetSendCounters; each is one relaxed atomic step on
    // the send path.
    enum class WireForm : int32_t { kNone = 0, kFramed = 1, kBare = 2 };
    void ResetSendCounters();
    uint64_t ChunksSent() const { return m_nChunksSent.load(std::memory_order_relaxed); }
    uint64_t BytesSent() const { return m_nBytesSent.load(std::memory_order_relaxed); }
    uint64_t ChunksDropped() const { return m_nChunksDropped.load(std::memory_order_relaxed); }
    uint32_t SendSequence() const { return m_nSendSeq.load(std::memory_order_relaxed); }
    // The last acknowledgement the projector sent on this connection (flow
    // control moves m_nAckSeq on by itself when it drops).
    uint32_t LastAckReceived() const { return m_nLastAckReceived.load(std::memory_order_relaxed); }
    uint16_t ServerVersion() const { return m_wServerVer.load(std::memory_order_relaxed); }
    WireForm CurrentWireForm() const;

    int32_t RecvChunkAckData(std::string& strPayload);
    int32_t OnRecvChunkAck(const char* pPayload);
    int32_t RecvServerVer(std::string& strPayload);
    int32_t OnRecvServerVer(const char* pPayload);

protected:
    std::atomic<uint32_t> m_nAckSeq;
    std::atomic<uint32_t> m_nSendSeq;
    std::atomic<uint16_t> m_wServerVer;
    // Set by the first acknowledgement of a connection above the last
    // sequence number sent, so that its notice is written once.
    std::atomic<bool> m_bAckAboveSentNoticed;
    // The highest acknowledgement of the connection whose lines were free:
    // only one above it moves on (a lower one, repeated, is the peer's to pay).
    std::atomic<uint32_t> m_nHighestFreeAck;
    bool m_bLogOpened = false;
    std::atomic<uint32_t> m_nLastAckReceived{0};
    std::atomic<uint64_t> m_nChunksSent{0};
    std::atomic<uint64_t> m_nBytesSent{0};
    std::atomic<uint64_t> m_nChunksDropped{0};
    // The form the last announcement's version wait settled on.
    std::atomic<WireForm> m_wireForm{WireForm::kNone};

private:
    // The code byte (when bWithCode) and the header, then the audio straight
    // from the caller's buffer, gathered into one write.
    int32_t SendOneChunkMessage(bool bWithCode, const char* pAudio, uint32_t nAudioBytes);
};
