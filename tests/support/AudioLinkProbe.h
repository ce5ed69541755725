#pragma once
// An AudioLink for tests: logs at DEBUG into its own LogCapture, connects to a
// loopback port, and reaches the link's counters, version, prefix and error
// record. Its destructor joins the transport's threads before the link goes.
#include <cstdint>
#include <string>
#include <vector>

#include "audio_link/AudioLink.h"
#include "support/LogCapture.h"

class AudioLinkProbe : public AudioLink {
public:
    AudioLinkProbe();
    ~AudioLinkProbe() override;

    LogCapture& Log() { return m_log; }

    // Connects to 127.0.0.1 on the one port, with the dispatcher thread.
    int32_t ConnectTo(uint16_t nPort);

    uint32_t AckSeq() const { return m_nAckSeq; }
    uint32_t SendSeq() const { return m_nSendSeq; }
    uint16_t ServerVer() const { return m_wServerVer; }
    void SetCounters(uint32_t nAckSeq, uint32_t nSendSeq) {
        m_nAckSeq = nAckSeq;
        m_nSendSeq = nSendSeq;
    }
    void SetServerVer(uint16_t wVersion) { m_wServerVer = wVersion; }
    std::string CmdPrefix();
    int32_t RecordedError();

    // The messages (text after "| ", location cut off) of the lines at this
    // level label ("DEBUG ", "NOTICE", "ERROR ") that begin with the text.
    std::vector<std::string> Messages(const std::string& strLabel, const std::string& strStart) const;

private:
    LogCapture m_log;
    LogWriter* m_pLinkLog;  // what the link installed itself; it owns it
};
