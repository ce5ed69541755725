#include "audio_link/AudioLink.h"

#include <cstring>

#include "audio_link/AudioMessages.h"
#include "platform/Clock.h"
#include "platform/SystemError.h"

namespace {

constexpr char kLogFileName[] = "Velmorin.log";
constexpr int32_t kVersionWaitMs = 1500;
constexpr uint32_t kFlowControlWindow = 3;

int32_t NegatedLastError() { return -platform::GetLastError(); }

// The negated error of a failed send, never 0.
int32_t FailedSendCode() {
    if (platform::GetLastError() == 0) platform::SetAbortedError();
    return NegatedLastError();
}

}  // namespace

AudioLink::AudioLink(bool bOpenLogNow)
    : m_nAckSeq(0), m_nSendSeq(0), m_wServerVer(0), m_bAckAboveSentNoticed(false), m_nHighestFreeAck(0) {
    if (bOpenLogNow) OpenLog();

    m_recvHandlers[audio_msg::CHUNK_ACK] = static_cast<RecvHandler>(&AudioLink::RecvChunkAckData);
    m_eventHandlers[audio_msg::CHUNK_ACK] = static_cast<EventHandler>(&AudioLink::OnRecvChunkAck);
    m_recvHandlers[audio_msg::SERVER_VER] = static_cast<RecvHandler>(&AudioLink::RecvServerVer);
    m_eventHandlers[audio_msg::SERVER_VER] = static_cast<EventHandler>(&AudioLink::OnRecvServerVer);
    // Both only store a number: no dispatcher wake-up per acknowledgement.
    HandleOnReceiveThread(audio_msg::CHUNK_ACK);
    HandleOnReceiveThread(audio_msg::SERVER_VER);

    SetCmdPrefix(audio_msg::kCommandPrefix, audio_msg::kCommandPrefixBytes);
}

void AudioLink::OpenLog() {
    if (m_bLogOpened) return;
    m_bLogOpened = true;
    // Only a regular file that exists is appended to; a missing file, a
    // link or a pipe leaves logging off.
    auto* pFileLog = new LogWriter;
    if (pFileLog->Open(kLogFileName, LOG_DEBUG, true) == 0) {
        SetLogWriter(pFileLog);
    } else {
        delete pFileLog;
    }
    VLOG(GetLogWriter(), LOG_INFO, "======== Begin Velmorin Log ========");
    VLOG(GetLogWriter(), LOG_INFO, "This program is compiled on %s %s", __DATE__, __TIME__);
}

AudioLink::~AudioLink() {
    // The transport's threads call this object's handlers: they end before its
    // members and its log go.
    CloseAndJoinThreads();
    VLOG(GetLogWriter(), LOG_INFO, "======== End Velmorin Log ========");
    LogWriter* pLog = GetLogWriter();
    if (pLog != &m_defaultLog) {
        SetLogWriter(&m_defaultLog);
        pLog->Close();
        delete pLog;
    }
}

int32_t AudioLink::SendStreamFormat(int32_t nSampleRate, int32_t nChannels, int32_t nBitsPerSample) {
    m_nSendSeq = 0;
    m_nAckSeq = 0;
    m_nLastAckReceived = 0;
    m_bAckAboveSentNoticed = false;
    m_nHighestFreeAck = 0;
    m_wireForm = WireForm::kNone;

    uint8_t packet[audio_msg::kStreamFormatBytes];
    audio_msg::EncodeStreamFormat({static_cast<uint32_t>(nSampleRate), static_cast<uint32_t>(nChannels),
                                   static_cast<uint32_t>(nBitsPerSample), 1},
                                  packet);
    if (m_channel.Send(reinterpret_cast<const char*>(packet), sizeof packet, 0) == -1) {
        // A send that our own stop cut short is the end that was asked for.
        if (WaitsInterrupted()) return FailedSendCode();
        return SET_ERROR(FailedSendCode(), "", "");
    }

    // Wait up to 1.5 s for a projector that speaks the framed chunk form; the
    // wait ends as the version arrives. Only a projector that stayed connected
    // and silent is one of the older kind: a connection that ended, or a stop
    // that cut the wait short, leaves the prefix alone.
    const bool bFramed =
        WaitForState([this] { return m_wServerVer >= audio_msg::kFramedChunkVersion; }, kVersionWaitMs);
    if (bFramed) {
        m_wireForm = WireForm::kFramed;
    } else if (m_bRunning && !WaitsInterrupted()) {
        SetCmdPrefix("", 0);
        m_wireForm = WireForm::kBare;
    }

    return SET_ERROR(0, "", "");
}

int32_t AudioLink::SendAudioChunk(uint32_t nBytes, const char* pData) {
    const uint32_t nAckSeq = m_nAckSeq;
    const uint32_t nSendSeq = m_nSendSeq;
    if (nAckSeq != 0 && nAckSeq + kFlowControlWindow < nSendSeq) {
        VLOG(GetLogWriter(), LOG_NOTICE, "SendAudioChunk drop one audio chunk %d %d", static_cast<int>(nAckSeq),
             static_cast<int>(nSendSeq));
        m_nAckSeq = nSendSeq - kFlowControlWindow;
        m_nChunksDropped.fetch_add(1, std::memory_order_relaxed);
        return SET_ERROR(kChunkDropped, "", "");
    }

    const bool bWithCode = m_wServerVer >= audio_msg::kFramedChunkVersion;
    uint32_t nOffset = 0;
    while (nOffset < nBytes) {
        const uint32_t nLeft = nBytes - nOffset;
        const uint32_t nPiece = nLeft < audio_msg::kMaxChunkPayloadBytes ? nLeft : audio_msg::kMaxChunkPayloadBytes;
        const int32_t nResult = SendOneChunkMessage(bWithCode, pData + nOffset, nPiece);
        if (nResult < 0) return nResult;
        nOffset += nPiece;
    }
    CLEAR_ERROR();
    return 0;
}

int32_t AudioLink::SendOneChunkMessage(bool bWithCode, const char* pAudio, uint32_t nAudioBytes) {
    char head[1 + audio_msg::kChunkHeaderBytes];
    size_t nHead = 0;
    if (bWithCode) head[nHead++] = static_cast<char>(audio_msg::AUDIO_CHUNK);
    const uint32_t nSequence = ++m_nSendSeq;
    audio_msg::EncodeChunkHeader({nAudioBytes, nSequence}, reinterpret_cast<uint8_t*>(head + nHead));
    nHead += audio_msg::kChunkHeaderBytes;

    VLOG(GetLogWriter(), LOG_DEBUG, "SendAudioChunk %d %d sock:%d", static_cast<int>(nAudioBytes),
         static_cast<int>(nSequence), static_cast<int>(GetSocket()));
    const platform::SendPiece pieces[] = {{head, static_cast<uint32_t>(nHead)}, {pAudio, nAudioBytes}};
    if (SendCommandPieces(pieces, 2, 0) == -1) {
        // A send that our own stop cut short is the end that was asked for.
        if (WaitsInterrupted()) return FailedSendCode();
        return SET_ERROR(FailedSendCode(), "", "");
    }
    m_nChunksSent.fetch_add(1, std::memory_order_relaxed);
    m_nBytesSent.fetch_add(nAudioBytes, std::memory_order_relaxed);
    return 0;
}

void AudioLink::ResetSendCounters() {
    m_nChunksSent = 0;
    m_nBytesSent = 0;
    m_nChunksDropped = 0;
}

AudioLink::WireForm AudioLink::CurrentWireForm() const {
    // A version that came after the wait still switches the chunks to the framed form.
    if (m_wServerVer.load(std::memory_order_relaxed) >= audio_msg::kFramedChunkVersion) return WireForm::kFramed;
    return m_wireForm.load(std::memory_order_relaxed);
}

int32_t AudioLink::RecvChunkAckData(std::string& strPayload) {
    strPayload.resize(audio_msg::kChunkAckPayloadBytes);
    const int32_t nResult = RecvPayload(&strPayload[0], audio_msg::kChunkAckPayloadBytes);
    // An acknowledgement above every earlier one of the connection cannot be
    // repeated at will: its lines are always written, those of any other
    // (one that goes back, then up again) count against the peer's budget.
    if (nResult == static_cast<int32_t>(audio_msg::kChunkAckPayloadBytes)) {
        const uint32_t nAck = audio_msg::DecodeChunkAck(reinterpret_cast<const uint8_t*>(strPayload.data()));
        if (nAck > m_nHighestFreeAck && nAck <= m_nSendSeq) {
            m_nHighestFreeAck = nAck;
            FreePeerLines();
        }
    }
    if (AdmitPeerLine(LOG_DEBUG))
        VLOG(GetLogWriter(), LOG_DEBUG, "RecvChunkAckData sock:%d", static_cast<int>(GetSocket()));
    return nResult;
}

int32_t AudioLink::OnRecvChunkAck(const char* pPayload) {
    const uint32_t nAck = audio_msg::DecodeChunkAck(reinterpret_cast<const uint8_t*>(pPayload));
    const uint32_t nSendSeq = m_nSendSeq;
    // No chunk has that number: taken in, it would make flow control drop
    // buffers that were acknowledged.
    if (nAck > nSendSeq) {
        if (!m_bAckAboveSentNoticed.load(std::memory_order_relaxed) && !m_bAckAboveSentNoticed.exchange(true))
            VLOG(GetLogWriter(), LOG_NOTICE,
                 "OnRecvChunkAck %u is above the last sequence number sent %u, ignored sock:%d",
                 static_cast<unsigned>(nAck), static_cast<unsigned>(nSendSeq), static_cast<int>(GetSocket()));
        return -1;
    }
    m_nAckSeq = nAck;
    m_nLastAckReceived.store(nAck, std::memory_order_relaxed);
    if (AdmitPeerLine(LOG_DEBUG))
        VLOG(GetLogWriter(), LOG_DEBUG, "OnRecvChunkAck %d sock:%d", static_cast<int>(nAck),
             static_cast<int>(GetSocket()));
    return -1;
}

int32_t AudioLink::RecvServerVer(std::string& strPayload) {
    if (AdmitPeerLine(LOG_DEBUG))
        VLOG(GetLogWriter(), LOG_DEBUG, "RecvServerVer sock:%d", static_cast<int>(GetSocket()));
    strPayload.resize(audio_msg::kServerVerPayloadBytes);
    return RecvPayload(&strPayload[0], audio_msg::kServerVerPayloadBytes);
}

int32_t AudioLink::OnRecvServerVer(const char* pPayload) {
    const uint16_t wVersion = audio_msg::DecodeServerVer(reinterpret_cast<const uint8_t*>(pPayload));
    m_wServerVer = wVersion;
    WakeWaiters();  // the version wait ends now
    if (AdmitPeerLine(LOG_DEBUG))
        VLOG(GetLogWriter(), LOG_DEBUG, "OnRecvServerVer %d sock:%d", static_cast<int>(wVersion),
             static_cast<int>(GetSocket()));
    return -1;
}
