/*
 * Swaps the link's log writer for a capture, then picks messages out of the captured lines by
 * level and opening text.
 */
#include "support/AudioLinkProbe.h"

#include <mutex>

AudioLinkProbe::AudioLinkProbe() : m_log(LOG_DEBUG), m_pLinkLog(GetLogWriter()) { SetLogWriter(&m_log.Writer()); }

AudioLinkProbe::~AudioLinkProbe() {
    // The threads end first, since m_log is destroyed before the base class and they could still
    // write to it.
    CloseAndJoinThreads();
    SetLogWriter(m_pLinkLog);  // the link closes what it opened itself
}

int32_t AudioLinkProbe::ConnectTo(uint16_t nPort) {
    std::vector<uint16_t> vecPort{nPort};
    return OpenConnect("127.0.0.1", vecPort, false, 5);
}

std::string AudioLinkProbe::CmdPrefix() {
    std::lock_guard<std::recursive_mutex> guard(m_prefixLock);
    return m_strCmdPrefix;
}

int32_t AudioLinkProbe::RecordedError() {
    std::lock_guard<std::recursive_mutex> guard(ErrorLock());
    return GetErrorCode();
}

std::vector<std::string> AudioLinkProbe::Messages(const std::string& strLabel, const std::string& strStart) const {
    std::vector<std::string> messages;
    for (const std::string& strLine : m_log.Lines()) {
        const size_t nBar = strLine.find("| ");
        // The label must end right at the bar with at least one character before it: for "NOTICE"
        // the bar is at index 7 or later.
        if (nBar == std::string::npos || nBar < strLabel.size() + 1) continue;
        if (strLine.compare(nBar - strLabel.size(), strLabel.size(), strLabel) != 0) continue;
        std::string strMessage = strLine.substr(nBar + 2);
        if (strMessage.compare(0, strStart.size(), strStart) != 0) continue;
        // The last " [" starts the location, so earlier brackets in the message survive.
        const size_t nLocation = strMessage.rfind(" [");
        if (nLocation != std::string::npos) strMessage.resize(nLocation);
        messages.push_back(strMessage);
    }
    return messages;
}
