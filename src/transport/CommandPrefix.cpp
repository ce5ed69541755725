// The command prefix and the custom prefix that mark the start of a frame.
// The frame buffer always begins with the command prefix; the sending
// operations build each frame behind it.
#include "transport/ProtocolBase.h"

void ProtocolBase::SetCmdPrefix(const char* pPrefix, uint32_t nLength) {
    VLOG(GetLogWriter(), LOG_DEBUG, "SetCmdPrefix %d", static_cast<int>(nLength));
    if (pPrefix == nullptr) nLength = 0;
    // The receive thread takes the prefixes under the prefix lock at the start
    // of each frame; the send lock keeps a send on another thread off the
    // frame buffer meanwhile.
    std::lock_guard<std::recursive_mutex> prefixGuard(m_prefixLock);
    std::lock_guard<std::recursive_mutex> sendGuard(m_sendLock);
    m_strCmdPrefix.assign(pPrefix ? pPrefix : "", nLength);
    m_strFrame.resize(static_cast<size_t>(nLength) + 1);
    m_strFrame.replace(0, nLength, m_strCmdPrefix);
    ++m_nPrefixVersion;
}

void ProtocolBase::SetCustCmdPrefix(const char* pPrefix) {
    VLOG(GetLogWriter(), LOG_DEBUG, "SetCustCmdPrefix");
    std::lock_guard<std::recursive_mutex> prefixGuard(m_prefixLock);
    if (pPrefix == nullptr) {
        m_strCustCmdPrefix.clear();
    } else {
        m_strCustCmdPrefix.assign(pPrefix, m_strCmdPrefix.size());
    }
    ++m_nPrefixVersion;
}
