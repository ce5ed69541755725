#include "ReceivePathLink.h"

#include "FuzzCheck.h"
#include "audio_link/AudioMessages.h"
#include "transport/QueuedEvent.h"

namespace {

// What the receive thread records when the peer closed in order.
constexpr int32_t kGracefulClose = -6528002;

// One for the process: opening a file per input would cost more than the input.
LogWriter& NullLog() {
    static LogWriter log;
    static const bool bOpen = log.Open("/dev/null", LOG_DEBUG, true) == 0;
    FUZZ_CHECK(bOpen, "/dev/null opens");
    return log;
}

}  // namespace

ReceivePathLink::Variant ReceivePathLink::VariantOf(uint8_t byMode) {
    Variant variant;
    variant.bEmptyPrefix = (byMode & 0x01) != 0;
    variant.bCustomPrefix = (byMode & 0x02) != 0;
    if ((byMode & 0x04) != 0)
        variant.byPendingAnswer = (byMode & 0x08) != 0 ? audio_msg::SERVER_VER : audio_msg::CHUNK_ACK;
    variant.bLogging = (byMode & 0x10) != 0;
    variant.nEmptyPrefixAfterFrames = byMode >> 5;
    return variant;
}

size_t ReceivePathLink::ReadLimitOf(size_t nInputBytes) {
    // Every fourth length reads without a limit; the others 1 to 61 bytes at a time.
    return nInputBytes % 4 == 0 ? 0 : 1 + nInputBytes % 61;
}

ReceivePathLink::ReceivePathLink() : m_pLinkLog(GetLogWriter()) {}

ReceivePathLink::~ReceivePathLink() {
    CloseAndJoinThreads();
    SetLogWriter(m_pLinkLog);  // the link closes what it opened itself
}

void ReceivePathLink::Receive(platform::Socket sock, const Variant& variant, size_t nReadLimit) {
    m_variant = variant;
    if (variant.bLogging) SetLogWriter(&NullLog());
    if (variant.bEmptyPrefix) SetCmdPrefix("", 0);
    if (variant.bCustomPrefix) SetCustCmdPrefix(kCustomPrefix);
    m_byPendingAnswer = variant.byPendingAnswer;

    m_channel.Attach(sock);
    m_channel.SetReadLimit(nReadLimit);
    m_bRunning = true;
    NetworkThread();

    FUZZ_CHECK(!m_bRunning, "the receive clears the running flag when it ends by itself");
    {
        std::lock_guard<std::recursive_mutex> guard(ErrorLock());
        FUZZ_CHECK(GetErrorCode() == kGracefulClose, "only the peer's close ends the receive");
    }
    // Joins the closer thread, which has closed the connection or is about to.
    CloseAndJoinThreads();
    FUZZ_CHECK(GetSocket() == platform::kInvalidSocket, "the connection is closed");
    DeliverQueuedEvents();
    FUZZ_CHECK(m_nAckSeq <= m_nSendSeq, "no acknowledgement above the last chunk sent is taken in");
}

void ReceivePathLink::DeliverQueuedEvents() {
    QueuedEvent event;
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> guard(m_queueLock);
            if (!m_eventQueue.Pop(event)) break;
        }
        const size_t nExpected =
            event.byCode == audio_msg::CHUNK_ACK ? audio_msg::kChunkAckPayloadBytes : audio_msg::kServerVerPayloadBytes;
        FUZZ_CHECK(event.strPayload.size() == nExpected, "an event carries the whole fixed-length payload");
        const EventHandler pHandler = m_eventHandlers[event.byCode];
        OnEventHandled(event.byCode, (this->*pHandler)(event.strPayload.c_str()));
    }
}

void ReceivePathLink::OnEventHandled(uint8_t byCode, int32_t nResult) {
    FUZZ_CHECK(byCode == audio_msg::CHUNK_ACK || byCode == audio_msg::SERVER_VER,
               "only codes with an event handler are queued");
    FUZZ_CHECK(nResult == -1, "the audio link's event handlers return -1");
}

void ReceivePathLink::AfterFrame() {
    // On the receive thread, under the prefix lock, which SetCmdPrefix takes again.
    if (++m_nFrames == m_variant.nEmptyPrefixAfterFrames) SetCmdPrefix("", 0);
}
