/*
 * Serves one connection on the caller's thread: Serve repeats a pass of due work, parsing, sending
 * and one bounded poll until m_strEnd holds a reason. Received bytes go through Receive into the
 * parser and come out in ParseBuffered as announcement or chunk items, which update m_stats before
 * the host's callbacks see it. Replies run the other way: Schedule queues a frame at once or parks
 * it in m_vecDelayed for ReleaseDueFrames, QueueFrame builds its bytes and Flush gives them to the
 * socket. End only records a reason, so closing and the final figures stay in one place, after
 * Serve's loop.
 */
#include "projector/ProjectorConnection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "audio_link/AudioMessages.h"
#include "projector/WavWriter.h"

namespace projector {

namespace {

// Upper bound of one poll. Stop and drop requests are flags that do not wake the poll, so this is
// also about how late they are noticed.
constexpr int32_t kIdleWaitMs = 20;  // how often ends, drops and time limits are looked at

// Two digits every time, high nibble first: 10 gives "0x0A".
std::string Hex(uint8_t byValue) {
    static const char kDigits[] = "0123456789ABCDEF";
    return std::string("0x") + kDigits[byValue >> 4] + kDigits[byValue & 0x0F];
}

}  // namespace

// Takes over the socket but keeps only references to options and host, so both must outlive this
// object.
ProjectorConnection::ProjectorConnection(Socket socket, uint32_t nIndex, const std::string& strPeer,
                                         const Options& options, bool bFaults, ConnectionHost& host)
    : m_socket(std::move(socket)),
      m_options(options),
      m_bFaults(bFaults),
      m_host(host),
      m_out(options),
      m_readPacer(options.nReadBytesPerSecond) {
    m_stats.nIndex = nIndex;
    m_stats.strPeer = strPeer;
}

// Blocks until the connection is over. Within a pass the order counts: due frames and new replies
// are queued before Flush, so both can leave before the poll waits.
void ProjectorConnection::Serve() {
    m_stats.bOpen = true;
    m_stats.nOpenedMs = m_host.ElapsedMs();
    m_out.Begin(m_stats.nOpenedMs);
    m_readPacer.Begin(m_stats.nOpenedMs);
    // Silence is measured from the opening, so a peer that never sends a byte runs into
    // nSilentCloseMs as well.
    m_nLastHeardMs = m_stats.nOpenedMs;
    // A failure sets m_strEnd, the loop is then never entered, and control falls through to the
    // normal closing steps.
    if (m_socket.SetNonBlocking() != 0) End("cannot make the socket non-blocking");
    m_socket.SetNoDelay();  // acknowledgements go out at once; failure only costs latency

    while (m_strEnd.empty()) {
        const uint32_t nNow = m_host.ElapsedMs();
        if (m_host.RunEnding()) {
            End("run ended");
            break;
        }
        if (m_host.RestartDue()) {
            End("projector restarting");
            break;
        }
        if (m_host.TakeDropRequest()) {
            End("dropped on request");
            break;
        }
        if (m_bPaused && nNow >= m_nPauseUntilMs) {
            m_bPaused = false;
            Notice("reading again");
        }
        ReleaseDueFrames(nNow);
        if (!m_bPaused) ParseBuffered();
        Flush(nNow);
        PublishStrayStream(nNow);
        // Parsing or sending may have ended the connection; leaving here avoids one more poll.
        // Flush has already run, so replies queued just before the end had one chance to go out.
        if (!m_strEnd.empty()) break;
        // Looked at only after ParseBuffered, so messages that arrived before the close are still
        // handled. During a pause they are still waiting in the parser, hence the end is held back
        // until the pause is over.
        if (m_bPeerClosed && !m_bPaused) {
            End(m_bPeerReset ? "peer closed (reset)" : "peer closed");
            break;
        }

        // A projector that never reads only watches for the peer's close.
        const bool bReading = !m_bPaused && !m_bPeerClosed && !m_options.bNeverRead;
        // While the pacer holds reading back, the socket is not polled for input: unread data
        // would make every poll return at once and the loop would spin.
        const bool bReadDue = bReading && m_readPacer.MsUntilNextRead(nNow) == 0;
        Socket::PollItem item;
        item.pSocket = &m_socket;
        item.bWantRead = bReadDue;
        item.bWantHangUp = m_options.bNeverRead;
        item.bWantWrite = m_out.SendDue(nNow);
        // The listener too: a newer connection replaces this one.
        Socket::PollItem items[2];
        items[0] = item;
        Socket* pListener = m_host.ListenerToWatch();
        if (pListener != nullptr) {
            items[1].pSocket = pListener;
            items[1].bWantRead = true;
        }
        const int32_t nReady =
            Socket::Poll(items, pListener != nullptr ? 2 : 1, PollTimeoutMs(nNow, bReading && !bReadDue));
        if (nReady < 0) {
            End("waiting for the socket failed: " + SocketErrorText(nReady));
            break;
        }
        if (items[0].bHungUp) m_bPeerClosed = true;
        // The allowance is asked for with a fresh time, since the poll may have waited since nNow
        // was taken.
        if (items[0].bReadable) Receive(m_readPacer.Allowance(m_host.ElapsedMs()));
        // A peer that has closed and is already reconnecting counts as closed, not replaced: the
        // next pass still parses its last messages and reports "peer closed". The new connection
        // stays in the listen queue for the host to accept.
        if (pListener != nullptr && items[1].bReadable && !m_bPeerClosed) {
            End("replaced by a newer connection");
            break;
        }
        if (!bReading) {
            m_nLastHeardMs = m_host.ElapsedMs();  // not read: its silence is ours
        } else if (m_options.nSilentCloseMs != 0 && m_host.ElapsedMs() - m_nLastHeardMs >= m_options.nSilentCloseMs) {
            End("silent for " + std::to_string(m_options.nSilentCloseMs) + " ms");
            break;
        }
    }

    // Bytes left over matter only when the peer ended the stream.
    if (m_bPeerClosed || m_strEnd.rfind("receive failed", 0) == 0) {
        // Before the announcement is complete, leftovers are measured against its fixed size, for
        // example "20 of 44"; afterwards they belong to an unfinished chunk message.
        if (!m_parser.AnnouncementSeen() && m_parser.BufferedBytes() > 0) {
            Problem("connection ended after " + std::to_string(m_parser.BufferedBytes()) + " of " +
                    std::to_string(audio_msg::kStreamFormatBytes) + " announcement bytes");
        } else if (m_parser.BufferedBytes() > 0) {
            Problem("connection ended inside a message: " + std::to_string(m_parser.BufferedBytes()) +
                    " bytes form no complete chunk message");
        }
    }
    m_socket.Close();
    // Counted afresh because PublishStrayStream holds changes back for up to 100 ms, so the last
    // stray bytes may not be in the statistics yet.
    m_stats.nStrayBytesSent = m_nFrameStrayBytes + m_out.StrayStreamBytes();
    m_stats.bOpen = false;
    m_stats.nClosedMs = m_host.ElapsedMs();
    // No callback announces this final state; the host reads it through Stats() once Serve has
    // returned.
    m_stats.strEnd = m_strEnd;
}

// One read, limited by both the parser's free space and the pacer's allowance. It only stores
// bytes; ParseBuffered looks at them in the next pass.
void ProjectorConnection::Receive(size_t nAllowance) {
    uint8_t* pFree = m_parser.FreeSpace();  // first: it may make room
    const int64_t nGot = m_socket.Receive(pFree, std::min(m_parser.FreeBytes(), nAllowance));
    if (nGot > 0) {
        m_nLastHeardMs = m_host.ElapsedMs();
        m_parser.Commit(static_cast<size_t>(nGot));
        m_readPacer.Took(static_cast<size_t>(nGot));
    } else if (nGot == 0) {
        m_bPeerClosed = true;
    } else if (nGot == -ECONNRESET && m_parser.BufferedBytes() == 0) {
        // A peer that closes with our acknowledgements still unread ends with
        // a reset; after its last whole message that is an ordinary end.
        m_bPeerClosed = true;
        m_bPeerReset = true;
    } else if (nGot != kWouldBlock) {
        // A reset with a partial message in the buffer lands here too. Serve recognises this
        // reason by its prefix "receive failed" and then reports the leftover bytes, so the two
        // texts must stay in step.
        End("receive failed: " + SocketErrorText(nGot));
    }
}

// A stray stream changes the counters all the time; they are passed on a few times a second.
void ProjectorConnection::PublishStrayStream(uint32_t nNowMs) {
    const uint64_t nStray = m_nFrameStrayBytes + m_out.StrayStreamBytes();
    // QueueFrame brings the statistics up to date itself, so a difference here comes from the
    // stray stream. With the last report at 1000 ms, a change at 1040 waits for the first pass at
    // 1100 or later.
    if (nStray == m_stats.nStrayBytesSent || nNowMs - m_nStrayPublishedMs < 100) return;
    m_nStrayPublishedMs = nNowMs;
    m_stats.nStrayBytesSent = nStray;
    m_host.OnStatsChanged(m_stats);
}

// The conditions are checked again before each item because handling one can end the connection,
// start a pause or reach the run's chunk limit: with a limit of 10 and 15 chunks buffered, the
// last five stay unparsed. Next comes last so that no item is taken out and then lost.
void ProjectorConnection::ParseBuffered() {
    ParsedItem item;
    while (m_strEnd.empty() && !m_bPaused && !m_host.RunEnding() && m_parser.Next(item)) {
        switch (item.kind) {
            case ParsedItem::Kind::kAnnouncement:
                HandleAnnouncement(item);
                break;
            case ParsedItem::Kind::kChunk:
                HandleChunk(item);
                break;
            case ParsedItem::Kind::kSkipped:
                m_stats.nGarbageBytes += item.nSkipped;
                Problem("skipped " + std::to_string(item.nSkipped) + " byte(s) that begin no chunk message");
                break;
            case ParsedItem::Kind::kMalformed:
                Problem(item.strText);
                break;
        }
    }
}

// Only a wrong marker ends the connection. Nonzero reserved bytes or a format that is not plain
// PCM are reported as problems, and chunks are still accepted.
void ProjectorConnection::HandleAnnouncement(const ParsedItem& item) {
    if (item.format.byMarker != 1) {
        Problem("the first 44 bytes are no stream-format announcement (marker " + Hex(item.format.byMarker) +
                ", expected 0x01)");
        End("bad announcement");
        return;
    }
    // Stops at the first nonzero byte, so an announcement full of them makes one problem report
    // rather than dozens.
    for (size_t i = 13; i < audio_msg::kStreamFormatBytes; ++i) {
        if (item.pRaw[i] != 0) {
            Problem("announcement reserved byte " + std::to_string(i) + " is " + Hex(item.pRaw[i]) + ", expected 0x00");
            break;
        }
    }
    // The fields are filled in before the reports below, because the host receives the format
    // through m_stats.
    m_stats.bAnnounced = true;
    m_stats.nAnnouncedMs = m_host.ElapsedMs();
    m_stats.nSampleRate = item.format.nSampleRate;
    m_stats.nChannels = item.format.nChannels;
    m_stats.nBitsPerSample = item.format.nBitsPerSample;
    std::string strWhy;
    const bool bWavFormat =
        WavWriter::Describable(item.format.nSampleRate, item.format.nChannels, item.format.nBitsPerSample, strWhy);
    if (!bWavFormat)
        Problem("announced format is not plain PCM (" + strWhy + "); its audio is not written to a WAV file");
    Notice("announced " + std::to_string(item.format.nSampleRate) + " Hz, " + std::to_string(item.format.nChannels) +
           " channels, " + std::to_string(item.format.nBitsPerSample) + " bits");
    m_host.OnAnnounced(m_stats, bWavFormat);
    // A configured stray stream suppresses the version but not the acknowledgements, which
    // HandleChunk schedules without this check.
    if (m_options.nVersion != kNoVersion && m_options.strayStream == StrayStream::kOff) {
        Schedule(audio_msg::SERVER_VER, static_cast<uint32_t>(m_options.nVersion), m_options.nVersionDelayMs);
    }
}

// Counts the chunk, checks its sequence number, hands it to the host, then schedules a reply and
// applies faults. The chunk that triggers a fault is therefore fully recorded, and its
// acknowledgement scheduled, first.
void ProjectorConnection::HandleChunk(const ParsedItem& item) {
    const uint32_t nNow = m_host.ElapsedMs();
    const uint32_t nSequence = item.header.nSequence;
    ++m_stats.nChunks;
    m_stats.nBytes += item.header.nPayloadLength;
    ++m_stats.anForms[static_cast<size_t>(item.form)];
    if (m_stats.nChunks == 1) {
        m_stats.nFirstSequence = nSequence;
        m_stats.nFirstArrivalMs = nNow;
    } else {
        // Needs the previous chunk's arrival time, so it must run before nLastArrivalMs is
        // overwritten below.
        m_stats.nMaxArrivalGapMs = std::max(m_stats.nMaxArrivalGapMs, nNow - m_stats.nLastArrivalMs);
    }
    m_stats.nLastArrivalMs = nNow;
    m_stats.nLastSequence = nSequence;
    // QueueFrame reads this when it builds a frame, so a delayed reply follows the form of the
    // latest chunk at its release, not of the chunk it answers.
    m_bReplyWithPrefix = ChunkFormHasPrefix(item.form);

    std::string strSequenceProblem;
    if (nSequence == m_nExpectedSequence) {
        ++m_nExpectedSequence;
    } else if (nSequence > m_nExpectedSequence) {
        // Expecting 5 and getting 8 adds one gap and three missing, and 9 is expected next. If 6
        // turns up later it counts as out of order: nMissing is not lowered and 9 is still
        // expected. A repeated number is treated the same way.
        ++m_stats.nGaps;
        m_stats.nMissing += nSequence - m_nExpectedSequence;
        strSequenceProblem =
            "sequence gap: expected " + std::to_string(m_nExpectedSequence) + ", got " + std::to_string(nSequence);
        m_nExpectedSequence = nSequence + 1;
    } else {
        ++m_stats.nOutOfOrder;
        strSequenceProblem = "sequence number " + std::to_string(nSequence) + " out of order, expected " +
                             std::to_string(m_nExpectedSequence);
    }

    ChunkRecord record;
    record.nConnection = m_stats.nIndex;
    record.nSequence = nSequence;
    record.nBytes = item.header.nPayloadLength;
    record.form = item.form;
    record.nArrivalMs = nNow;
    m_host.OnChunk(m_stats, record, item.pAudio);
    // Held back until now so that the host has the chunk before it hears of a problem with it.
    if (!strSequenceProblem.empty()) Problem(strSequenceProblem);

    bool bAck = false;
    switch (m_options.ackMode) {
        case AckMode::kEveryChunk:
            bAck = true;
            break;
        case AckMode::kEveryNth:
            // Counts chunks received on this connection, not sequence numbers: with nAckEvery 3
            // the 3rd, 6th and 9th chunks are answered. The test for zero keeps the modulo from
            // dividing by it.
            bAck = m_options.nAckEvery > 0 && m_stats.nChunks % m_options.nAckEvery == 0;
            break;
        case AckMode::kFirstOnly:
            bAck = m_stats.nChunks == 1;
            break;
        case AckMode::kNone:
            break;
    }
    if (bAck) Schedule(audio_msg::CHUNK_ACK, nSequence, m_options.nAckDelayMs);

    if (!m_bFaults) return;
    // Compared for equality so that a pause happens once; with "at least", every later chunk would
    // start another. nChunks grows by one per call, so the value cannot be jumped over. When both
    // faults name the same chunk, closing wins.
    if (m_options.nCloseAfterChunks != 0 && m_stats.nChunks == m_options.nCloseAfterChunks) {
        End("closed after " + std::to_string(m_stats.nChunks) + " chunks (fault)");
    } else if (m_options.nPauseAfterChunks != 0 && m_stats.nChunks == m_options.nPauseAfterChunks) {
        m_bPaused = true;
        m_nPauseUntilMs = nNow + m_options.nPauseMs;
        Notice("not reading for " + std::to_string(m_options.nPauseMs) + " ms (fault)");
    }
}

void ProjectorConnection::Schedule(uint8_t byCode, uint32_t nValue, uint32_t nDelayMs) {
    // The list is bypassed only while it is empty. Otherwise a frame without delay is sorted in as
    // due now, behind those already due, so it cannot overtake them; PollTimeoutMs then returns 0
    // and the next pass releases it.
    if (nDelayMs == 0 && m_vecDelayed.empty()) {
        QueueFrame(byCode, nValue);
        return;
    }
    if (m_vecDelayed.size() >= kMaxDelayedFrames) {
        if (!m_bDelayedOverflowNoticed) {
            m_bDelayedOverflowNoticed = true;
            Notice("more than " + std::to_string(kMaxDelayedFrames) +
                   " delayed frames waiting; later ones are dropped");
        }
        return;
    }
    const DelayedFrame frame{m_host.ElapsedMs() + nDelayMs, byCode, nValue};
    // Finds the place after all frames with the same or an earlier due time, so equal times keep
    // their order of scheduling: a new 200 among 100, 200, 300 goes just before 300.
    auto it = std::upper_bound(m_vecDelayed.begin(), m_vecDelayed.end(), frame.nDueMs,
                               [](uint32_t nDue, const DelayedFrame& other) { return nDue < other.nDueMs; });
    m_vecDelayed.insert(it, frame);
}

// The list is sorted by due time, so the scan stops at the first frame not yet due, and the
// released ones are erased in one go from the front.
void ProjectorConnection::ReleaseDueFrames(uint32_t nNowMs) {
    size_t nDue = 0;
    while (nDue < m_vecDelayed.size() && m_vecDelayed[nDue].nDueMs <= nNowMs) {
        QueueFrame(m_vecDelayed[nDue].byCode, m_vecDelayed[nDue].nValue);
        ++nDue;
    }
    m_vecDelayed.erase(m_vecDelayed.begin(), m_vecDelayed.begin() + static_cast<std::ptrdiff_t>(nDue));
}

// Builds stray bytes, an optional prefix, the code and its payload as one block. A code other than
// SERVER_VER gets the acknowledgement payload. The counters move only after m_out has accepted the
// whole frame.
void ProjectorConnection::QueueFrame(uint8_t byCode, uint32_t nValue) {
    if (m_out.Broken()) return;
    std::vector<uint8_t> vecFrame(m_options.nStrayBytes, kStrayByte);
    // The library expects frames behind the prefix it currently uses itself.
    if (m_bReplyWithPrefix) {
        vecFrame.insert(vecFrame.end(), audio_msg::kCommandPrefix,
                        audio_msg::kCommandPrefix + audio_msg::kCommandPrefixBytes);
    }
    vecFrame.push_back(byCode);
    if (byCode == audio_msg::SERVER_VER) {
        uint8_t payload[audio_msg::kServerVerPayloadBytes];
        audio_msg::EncodeServerVer(static_cast<uint16_t>(nValue), payload);
        vecFrame.insert(vecFrame.end(), payload, payload + sizeof(payload));
    } else {
        uint8_t payload[audio_msg::kChunkAckPayloadBytes];
        audio_msg::EncodeChunkAck(nValue, payload);
        vecFrame.insert(vecFrame.end(), payload, payload + sizeof(payload));
    }
    if (!m_out.Queue(vecFrame)) {
        // Without trickling, a full backlog means the peer has stopped reading, which ends the
        // connection. With it, this frame is dropped and the connection goes on.
        if (m_options.nTrickleMs == 0) {
            End("the peer reads none of our frames (more than " + std::to_string(kMaxUnsentBytes) + " bytes unsent)");
        } else if (!m_bTrickleOverflowNoticed) {
            // The backlog is the trickle's own doing, not the peer's.
            m_bTrickleOverflowNoticed = true;
            Notice("more than " + std::to_string(kMaxUnsentBytes) +
                   " bytes wait to trickle out; later frames are dropped");
        }
        return;
    }
    m_nFrameStrayBytes += m_options.nStrayBytes;
    m_stats.nStrayBytesSent = m_nFrameStrayBytes + m_out.StrayStreamBytes();
    if (byCode == audio_msg::SERVER_VER) {
        m_stats.nVersionSent = static_cast<int32_t>(nValue);
        m_stats.nVersionSentMs = m_host.ElapsedMs();
        Notice("sent version " + std::to_string(nValue) + (m_bReplyWithPrefix ? "" : " (no prefix)"));
    } else {
        ++m_stats.nAcksSent;
        m_stats.nLastAck = nValue;
        m_host.OnStatsChanged(m_stats);
    }
}

void ProjectorConnection::Flush(uint32_t nNowMs) {
    if (m_out.Broken()) return;
    const int64_t nResult = m_out.Send(m_socket, nNowMs);
    // m_out is broken from here on, so QueueFrame discards whatever is scheduled later, while
    // Serve goes on reading.
    if (nResult < 0) {
        // The peer is gone or going; what it sent before is still read.
        m_vecDelayed.clear();
        Notice("send failed: " + SocketErrorText(nResult) + "; nothing more is sent on this connection");
    }
}

// The shortest of the waits that apply, never above kIdleWaitMs: with nothing to send and a
// delayed frame due in 7 ms, the result is 7. Something already due gives 0.
int32_t ProjectorConnection::PollTimeoutMs(uint32_t nNowMs, bool bWaitingToRead) {
    uint32_t nWait = m_out.MsUntilDue(nNowMs, kIdleWaitMs);
    if (!m_vecDelayed.empty())
        nWait = std::min(nWait, m_vecDelayed.front().nDueMs > nNowMs ? m_vecDelayed.front().nDueMs - nNowMs : 0);
    if (m_bPaused) nWait = std::min(nWait, m_nPauseUntilMs > nNowMs ? m_nPauseUntilMs - nNowMs : 0);
    if (bWaitingToRead) nWait = std::min(nWait, std::max<uint32_t>(1, m_readPacer.MsUntilNextRead(nNowMs)));
    return static_cast<int32_t>(nWait);
}

// Every problem is counted, but the host gets only the first kMaxProblemReports texts. The next
// one is replaced by a closing line, and those after it just publish the new count.
void ProjectorConnection::Problem(const std::string& strText) {
    ++m_stats.nProblems;
    if (m_nProblemReports < kMaxProblemReports) {
        ++m_nProblemReports;
        m_host.OnProblem(m_stats, strText);
    } else if (m_nProblemReports == kMaxProblemReports) {
        ++m_nProblemReports;
        m_host.OnProblem(m_stats, "further problems on this connection are only counted");
    } else {
        m_host.OnStatsChanged(m_stats);
    }
}

void ProjectorConnection::Notice(const std::string& strText) { m_host.OnNotice(m_stats, strText); }

// The first reason wins, so a later failure cannot hide the cause. It does not stop the caller,
// and strWhy must not be empty because an empty m_strEnd means the connection is still running.
void ProjectorConnection::End(const std::string& strWhy) {
    if (m_strEnd.empty()) m_strEnd = strWhy;
}

}  // namespace projector
