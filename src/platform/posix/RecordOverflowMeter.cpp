#include "platform/posix/RecordOverflowMeter.h"

#include <algorithm>

namespace platform {

void RecordOverflowMeter::Restart(uint64_t nNowUs) {
    m_nStartUs = m_nLastWaitUs = m_nLastReadingUs = nNowUs;
    m_nReceived = 0;
    m_nReference = 0;
    m_bStalled = false;
    m_nRaised = 0;
}

uint64_t RecordOverflowMeter::Waited(uint64_t nNowUs, bool bDataCame) {
    // The stream holds m_nHeldUs; less than that without catching up cannot overflow it.
    if (nNowUs - m_nLastWaitUs + kToleranceUs >= m_nHeldUs) m_bStalled = true;
    m_nLastWaitUs = nNowUs;
    if (!bDataCame) return 0;

    const uint64_t nElapsedUs = nNowUs - m_nStartUs;
    const int64_t nLatency = static_cast<int64_t>(nElapsedUs * m_nRate / 1000000) - static_cast<int64_t>(m_nReceived);
    const int64_t nTolerance = static_cast<int64_t>(kToleranceUs * m_nRate / 1000000);
    const int64_t nDrift =
        static_cast<int64_t>((nNowUs - m_nLastReadingUs) * m_nRate / 1000000 * kDriftPerMillion / 1000000);
    m_nLastReadingUs = nNowUs;

    if (nElapsedUs < kWarmUpUs) {
        // The source settles into its rhythm: the reference follows it.
        m_nReference = nLatency;
        m_bStalled = false;
        return 0;
    }
    if (nLatency <= m_nReference + nTolerance) {
        m_nReference = std::min(nLatency, m_nReference + nDrift);
        m_bStalled = false;
        m_nRaised = 0;
        return 0;
    }
    if (m_nRaised == 0 || nLatency + nTolerance < m_nRaisedMin) {
        // The first, or still falling: a backlog is being caught up on.
        m_nRaisedMin = nLatency;
        m_nRaised = 1;
    } else {
        m_nRaisedMin = std::min(m_nRaisedMin, nLatency);
        ++m_nRaised;
    }
    if (m_nRaised < kConfirmations) return 0;
    const int64_t nLost = m_nRaisedMin - m_nReference;
    const bool bLost = m_bStalled;
    m_nReference = m_nRaisedMin;
    m_bStalled = false;
    m_nRaised = 0;
    return bLost ? static_cast<uint64_t>(nLost) : 0;
}

}  // namespace platform
