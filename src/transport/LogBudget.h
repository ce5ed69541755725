#pragma once
// Bounds the log lines a peer can make us write at will (one per frame or per
// stray byte it sends): at most kLinesPerSecond of them are written per
// second, the rest only counted, and the count of those left out is reported
// once a second at most, at the most severe level among them. One budget per
// connection, used by its receive thread.
#include <cstdint>

class LogBudget {
public:
    static constexpr uint32_t kLinesPerSecond = 32;
    static constexpr uint32_t kWindowMs = 1000;

    // Starts afresh (a new connection) at the tick.
    void Reset(uint32_t nNowTick) {
        m_nWindowStart = nNowTick;
        m_nUsed = 0;
        m_nLeftOut = 0;
        m_nSinceClockLook = 0;
        m_bReportDue = false;
        m_nLeftOutLevel = INT32_MAX;
    }
    // Counts one line: true when it is to be written. While the budget is
    // spent the clock is looked at only every kClockLookEvery lines, so a
    // flood costs little; Refresh between floods keeps sparse lines timely.
    template <typename Tick>
    bool Admit(int32_t nLevel, Tick&& fnNowTick) {
        if (m_nUsed < kLinesPerSecond) {
            ++m_nUsed;
            return true;
        }
        LeaveOut(nLevel, 1);
        if (++m_nSinceClockLook >= kClockLookEvery) {
            m_nSinceClockLook = 0;
            Refresh(fnNowTick());
        }
        return false;
    }
    // Counts lines left out without a look at the budget.
    void LeaveOut(int32_t nLevel, uint32_t nLines) {
        m_nLeftOut += nLines;
        if (nLevel < m_nLeftOutLevel) m_nLeftOutLevel = nLevel;
    }
    // Opens a new window when the current one has passed.
    void Refresh(uint32_t nNowTick) {
        if (static_cast<uint32_t>(nNowTick - m_nWindowStart) < kWindowMs) return;
        m_nWindowStart = nNowTick;
        m_nUsed = 0;
        if (m_nLeftOut != 0) m_bReportDue = true;
    }
    // True when lines were left out in a window that has passed.
    bool ReportDue() const { return m_bReportDue; }
    // The lines left out so far and the most severe level among them, taken for a report.
    uint32_t TakeLeftOut(int32_t& nLevel) {
        const uint32_t nLeftOut = m_nLeftOut;
        nLevel = m_nLeftOutLevel;
        m_nLeftOut = 0;
        m_nLeftOutLevel = INT32_MAX;
        m_bReportDue = false;
        return nLeftOut;
    }

private:
    static constexpr uint32_t kClockLookEvery = 64;

    uint32_t m_nWindowStart = 0;
    uint32_t m_nUsed = 0;
    uint32_t m_nLeftOut = 0;
    uint32_t m_nSinceClockLook = 0;
    bool m_bReportDue = false;
    int32_t m_nLeftOutLevel = INT32_MAX;
};
