#include "ReceivePathLink.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "FuzzCheck.h"
#include "audio_link/AudioMessages.h"
#include "transport/QueuedEvent.h"

namespace {

// What the receive thread records when the peer closed in order.
constexpr int32_t kGracefulClose = -6528002;

// One file for the process, emptied for each input that logs, so that its
// lines can be counted.
const std::string& LogPath() {
    static const std::string s_strPath = "/tmp/fuzz_receive_path." + std::to_string(getpid()) + ".log";
    return s_strPath;
}

size_t CountLines(const std::string& strPath) {
    std::ifstream file(strPath, std::ios::binary);
    return static_cast<size_t>(
        std::count(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>(), '\n'));
}

// Lines of a connection that its peer does not cause (begin, end, the close,
// the error, a left-out count per window, the ignored acknowledgement).
constexpr size_t kOwnLines = 24;
// Lines an acknowledgement that moves on may write past the limit.
constexpr size_t kLinesPerFreeAck = 4;

}  // namespace

ReceivePathLink::Variant ReceivePathLink::VariantOf(uint8_t byMode, uint8_t byChunksSent) {
    Variant variant;
    variant.bEmptyPrefix = (byMode & 0x01) != 0;
    variant.bCustomPrefix = (byMode & 0x02) != 0;
    if ((byMode & 0x04) != 0)
        variant.byPendingAnswer = (byMode & 0x08) != 0 ? audio_msg::SERVER_VER : audio_msg::CHUNK_ACK;
    variant.bLogging = (byMode & 0x10) != 0;
    variant.nEmptyPrefixAfterFrames = byMode >> 5;
    variant.nChunksSent = byChunksSent;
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
    if (m_pFileLog) std::remove(LogPath().c_str());
}

void ReceivePathLink::Receive(platform::Socket sock, const Variant& variant, size_t nReadLimit) {
    m_variant = variant;
    if (variant.bLogging) {
        m_pFileLog.reset(new LogWriter);
        FUZZ_CHECK(m_pFileLog->Open(LogPath().c_str(), LOG_DEBUG, false) == 0, "the log file opens");
        SetLogWriter(m_pFileLog.get());
    }
    m_nSendSeq = variant.nChunksSent;
    const auto began = std::chrono::steady_clock::now();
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
    if (m_pFileLog) {
        const auto nMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        // Each window of the limit the input spans, begun or not.
        const size_t nWindows = static_cast<size_t>(nMs.count()) / LogBudget::kWindowMs + 2;
        SetLogWriter(m_pLinkLog);
        m_pFileLog->Close();
        const size_t nLines = CountLines(LogPath());
        FUZZ_CHECK(nLines <=
                       kOwnLines + nWindows * (LogBudget::kLinesPerSecond + 1) + kLinesPerFreeAck * variant.nChunksSent,
                   "the lines the peer causes stay within its limit");
    }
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
