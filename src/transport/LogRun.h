#pragma once
// Bounds the log lines that one run of like events writes when a peer can
// repeat the event at will (stray bytes, exceptional events): the first
// kMaxLines are logged one by one, the rest only counted for a closing line.
#include <cstdint>

class LogRun {
public:
    static constexpr uint32_t kMaxLines = 16;

    // Counts one event: true while its own line is still to be written.
    bool Admit() { return ++m_nCount <= kMaxLines; }
    // True once the run has written all the lines it may.
    bool Silenced() const { return m_nCount >= kMaxLines; }
    // Ends the run: its event count when some went unlogged, else 0.
    uint32_t End() {
        const uint32_t nCount = m_nCount;
        m_nCount = 0;
        return nCount > kMaxLines ? nCount : 0;
    }

private:
    uint32_t m_nCount = 0;
};
