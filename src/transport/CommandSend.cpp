// The sending operations: RequestCommand sends a frame and waits for its
// answer, SendCommandData sends bytes behind the prefix. Both build the frame
// behind the prefix in the frame buffer and write it with one Send.
#include <chrono>
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/Clock.h"
#include "transport/ProtocolBase.h"

// strPayload is only read here; the answer's payload goes to the receive thread's own buffer.
// RouteFrame clears m_byPendingAnswer once the awaited answer has been read, which ends the wait
// with 0. A failed Send returns the negated socket error.
int32_t ProtocolBase::RequestCommand(int32_t nReqCode, int32_t nAnsCode, const char* szCmdName, std::string& strPayload,
                                     bool bPumpAll, int32_t nTimeout) {
    const char* szName = szCmdName ? szCmdName : "";
    VLOG(GetLogWriter(), LOG_INFO, "==> RequestCommand Req:0x%02X Ans:0x%02X %s %d %d %d %d",
         static_cast<unsigned>(nReqCode), static_cast<unsigned>(nAnsCode), szName, static_cast<int>(strPayload.size()),
         bPumpAll ? 1 : 0, static_cast<int>(nTimeout), m_bInMsgPump ? 1 : 0);
    {
        std::lock_guard<std::recursive_mutex> sendGuard(m_sendLock);
        if (m_bInMsgPump) {
            return SET_ERROR(ErrorCode::kReentryRefused, "ProtocolBase::RequestCommand", "");
        }
        const size_t nPrefix = m_strCmdPrefix.size();
        // Prefix, code byte and payload must fit the int32_t length that Send takes: a 4-byte
        // prefix leaves at most 2147483642 payload bytes.
        if (strPayload.size() > static_cast<size_t>(INT32_MAX) - nPrefix - 1) {
            platform::SetInvalidArgumentError();
            return SET_ERROR(-platform::GetLastSocketError(), "", "");
        }
        // Resizing keeps the prefix already at the front; a 4-byte prefix and 10 payload bytes
        // give 15 bytes, with the code at index 4.
        m_strFrame.resize(nPrefix + 1 + strPayload.size());
        m_strFrame[nPrefix] = static_cast<char>(static_cast<uint8_t>(nReqCode));
        m_strFrame.replace(nPrefix + 1, strPayload.size(), strPayload);
        // Set before Send, as the answer may arrive before Send returns; RouteFrame then waits for
        // the send lock held here.
        m_byPendingAnswer = static_cast<uint8_t>(nAnsCode);
        if (m_channel.Send(m_strFrame.data(), static_cast<int32_t>(m_strFrame.size()), 0) == -1) {
            const int32_t nCode = -platform::GetLastSocketError();
            m_byPendingAnswer = 0;
            return SET_ERROR(nCode, "", "");
        }
    }

    const uint32_t nStart = platform::GetTickCount();
    // Widened first, since 32 bits would overflow past 2147483 seconds; at 0 the loop body never
    // runs.
    const int64_t nLimitMs = static_cast<int64_t>(nTimeout) * 1000;
    while (platform::MsSince(nStart) < nLimitMs) {
        if (!m_bRunning) return CurrentErrorCode();
        m_bInMsgPump = true;
        if (bPumpAll) {
            PumpMessages();
        } else {
            PumpTimerAndPaint();
        }
        m_bInMsgPump = false;
        if (m_byPendingAnswer == 0) break;
        // RouteFrame notifies without holding m_respWaitLock, so a notice can fall between the
        // check and the wait; the slice bounds that delay and lets messages be pumped again.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitSliceMs);
        std::unique_lock<std::recursive_mutex> waitGuard(m_respWaitLock);
        m_respCond.wait_until(waitGuard, deadline);
    }

    // RouteFrame reads the answer under the send lock, so one being read as the time runs out is
    // completed before this check.
    std::unique_lock<std::recursive_mutex> sendGuard(m_sendLock);
    if (m_byPendingAnswer != 0) {
        m_byPendingAnswer = 0;
        sendGuard.unlock();
        if (nTimeout != 0) {
            return SET_ERROR(ErrorCode::kResponseTimeout, szName, std::to_string(nTimeout));
        }
        VLOG(GetLogWriter(), LOG_NOTICE, "%s command will not wait for response due to timeout is set to 0 second.",
             szName);
    } else {
        sendGuard.unlock();
    }
    return SET_ERROR(0, "", "");
}

int32_t ProtocolBase::SendCommandData(const char* pData, uint32_t nLength, int32_t nFlags) {
    const platform::SendPiece piece{pData, nLength};
    return SendCommandPieces(&piece, 1, nFlags);
}

// Sends the prefix and the caller's pieces from where they lie, leaving m_strFrame alone; no code
// byte is added and no answer awaited.
int32_t ProtocolBase::SendCommandPieces(const platform::SendPiece* pPieces, uint32_t nPieces, int32_t nFlags) {
    // The send lock keeps the prefix as it is until the message has gone.
    std::lock_guard<std::recursive_mutex> sendGuard(m_sendLock);
    uint64_t nLength = 0;
    // One slot stays free for the prefix, so nPieces may be at most kMaxSendPieces - 1.
    bool bBytesThere = nPieces < platform::kMaxSendPieces;
    for (uint32_t i = 0; i < nPieces && bBytesThere; ++i) {
        nLength += pPieces[i].nLength;
        bBytesThere = pPieces[i].pData != nullptr || pPieces[i].nLength == 0;
    }
    VLOG(GetLogWriter(), LOG_INFO, "==> SendCommandData len:%d sock:%d", static_cast<int>(nLength),
         static_cast<int>(GetSocket()));
    // A frame longer than one Send can carry, or bytes that are not there, are refused.
    if (!bBytesThere || nLength > static_cast<uint64_t>(INT32_MAX) - m_strCmdPrefix.size()) {
        platform::SetInvalidArgumentError();
        return -1;
    }
    platform::SendPiece frame[platform::kMaxSendPieces];
    frame[0] = {m_strCmdPrefix.data(), static_cast<uint32_t>(m_strCmdPrefix.size())};
    std::copy(pPieces, pPieces + nPieces, frame + 1);
    return m_channel.Send(frame, nPieces + 1, nFlags);
}
