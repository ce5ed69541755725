#include "StreamStatus.h"

#include <cstdio>
#include <cstdlib>

namespace {

bool StartsWith(const std::string& strText, const char* szPrefix) { return strText.rfind(szPrefix, 0) == 0; }

std::string Seconds(uint64_t nMs) {
    char szText[32];
    std::snprintf(szText, sizeof szText, "%.1f s", static_cast<double>(nMs) / 1000.0);
    return szText;
}

constexpr int32_t kNoConnection = -6528001;
constexpr char kCaptureOverrun[] = "Capture overrun: ";

}  // namespace

std::string StreamStatus::Message(const std::string& strLine) {
    const size_t nBar = strLine.find("| ");
    std::string strMessage = nBar == std::string::npos ? strLine : strLine.substr(nBar + 2);
    const size_t nSource = strMessage.rfind(" [");
    if (nSource != std::string::npos && !strMessage.empty() && strMessage.back() == ']') strMessage.resize(nSource);
    return strMessage;
}

bool StreamStatus::IsCaptureLoss(const std::string& strLine) { return StartsWith(Message(strLine), kCaptureOverrun); }

std::vector<std::string> StreamStatus::Feed(const std::string& strLine, uint64_t nNowMs) {
    std::vector<std::string> vecEvents;
    const std::string strMessage = Message(strLine);
    if (StartsWith(strMessage, kCaptureOverrun)) {
        // "Capture overrun: <ms> ms of sound lost, the reader fell behind"
        m_nCaptureLostMs += std::strtoull(strMessage.c_str() + sizeof kCaptureOverrun - 1, nullptr, 10);
    } else if (StartsWith(strMessage, "SendAudioChunk drop one audio chunk")) {
        ++m_nDrops;
    } else if (StartsWith(strMessage, "SendAudioChunk ")) {
        ++m_nChunks;
    } else if (StartsWith(strMessage, "OpenConnect use port#")) {
        if (!m_bConnected) {
            m_bConnected = true;
            m_bReconnecting = false;
            ++m_nReconnects;
            m_nDownMs += nNowMs - m_nLostAtMs;
            vecEvents.push_back("reconnected after " + Seconds(nNowMs - m_nLostAtMs));
        }
    } else if (StartsWith(strMessage, "OpenConnect ") && strMessage.find("failed") == std::string::npos) {
        // The first attempt is the start's own; every later one is a reconnect.
        if (!m_bStartConnectSeen) {
            m_bStartConnectSeen = true;
        } else {
            if (m_bConnected) {
                m_bConnected = false;
                m_nLostAtMs = nNowMs;
            }
            if (!m_bReconnecting) vecEvents.push_back("reconnecting…");
            m_bReconnecting = true;
        }
    } else if (StartsWith(strMessage, "ErrorCode=")) {
        const int32_t nCode = static_cast<int32_t>(std::strtol(strMessage.c_str() + 10, nullptr, 10));
        const size_t nArrow = strMessage.find(" -> ");
        const std::string strReason = nArrow == std::string::npos ? strMessage : strMessage.substr(nArrow + 4);
        if (nCode == kNoConnection) {
            vecEvents.push_back("projector unreachable (" + strReason + "); trying again");
        } else if (m_bConnected) {
            m_bConnected = false;
            m_nLostAtMs = nNowMs;
            vecEvents.push_back("connection lost: " + strReason);
        }
    }
    return vecEvents;
}

std::string StreamStatus::TakeDropEvent() {
    const uint64_t nNew = m_nDrops - m_nDropsReported;
    if (nNew == 0) return "";
    m_nDropsReported = m_nDrops;
    return "dropped " + std::to_string(nNew) + (nNew == 1 ? " buffer" : " buffers") +
           " (flow control: the projector acknowledges too slowly)";
}

std::string StreamStatus::TakeCaptureLossEvent() {
    const uint64_t nNewMs = m_nCaptureLostMs - m_nCaptureLostReportedMs;
    if (nNewMs == 0) return "";
    m_nCaptureLostReportedMs = m_nCaptureLostMs;
    return "capture lost " + CaptureLossSeconds(nNewMs) + ": the reader fell behind";
}

std::string CaptureLossSeconds(uint64_t nMs) {
    char szText[32];
    std::snprintf(szText, sizeof szText, nMs < 100 ? "%.2f s" : "%.1f s", static_cast<double>(nMs) / 1000.0);
    return szText;
}

uint64_t StreamStatus::DownMs(uint64_t nNowMs) const {
    return m_nDownMs + (m_bConnected ? 0 : nNowMs - m_nLostAtMs);
}

bool StreamStatus::MostlyUnreachable(uint64_t nNowMs) const {
    return !m_bConnected || 2 * DownMs(nNowMs) > nNowMs - m_nStartMs;
}
