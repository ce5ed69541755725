#pragma once
// A status line redrawn in place on a terminal (cut to its width, so that a
// redraw never wraps), printed once per call elsewhere, and event lines between.
// Into the journal each line carries its priority.
#include <cstdio>
#include <string>

#include "os_support/JournalStream.h"
#include "TerminalWidth.h"

class ProgressLine {
public:
    explicit ProgressLine(std::FILE* pOut = stdout)
        : m_pOut(pOut), m_bTerminal(::IsTerminal(pOut)), m_bJournal(IsJournalStream(pOut)) {}
    ~ProgressLine() { Finish(); }

    void Show(const std::string& strText) {
        if (m_bTerminal) {
            // One column stays free: a line that fills the width wraps on some terminals.
            std::fprintf(m_pOut, "\r\033[K%s",
                         ClipToColumns(strText, TerminalColumns(m_pOut == stderr ? 2 : 1) - 1).c_str());
        } else {
            std::fprintf(m_pOut, "%s%s\n", JournalPrefix(m_bJournal, JournalPriority::kInfo).c_str(), strText.c_str());
        }
        std::fflush(m_pOut);
        m_bShown = true;
    }
    // A line of its own; on a terminal the status line is drawn again by the next Show.
    void Line(const std::string& strText, JournalPriority priority = JournalPriority::kInfo) {
        if (m_bTerminal && m_bShown) std::fprintf(m_pOut, "\r\033[K");
        std::fprintf(m_pOut, "%s%s\n", JournalPrefix(m_bJournal, priority).c_str(), strText.c_str());
        std::fflush(m_pOut);
        m_bShown = false;
    }
    void Finish() {
        if (m_bTerminal && m_bShown) std::fprintf(m_pOut, "\n");
        std::fflush(m_pOut);
        m_bShown = false;
    }
    bool IsTerminal() const { return m_bTerminal; }

private:
    std::FILE* m_pOut;
    bool m_bTerminal;
    bool m_bJournal;
    bool m_bShown = false;
};
