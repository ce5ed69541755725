#pragma once
// A status line redrawn in place on a terminal, printed once per call elsewhere,
// and event lines between.
#include <cstdio>
#include <string>

#include <unistd.h>

class ProgressLine {
public:
    ProgressLine() : m_bTerminal(isatty(fileno(stdout)) != 0) {}
    ~ProgressLine() { Finish(); }

    void Show(const std::string& strText) {
        if (m_bTerminal) {
            std::printf("\r\033[K%s", strText.c_str());
        } else {
            std::printf("%s\n", strText.c_str());
        }
        std::fflush(stdout);
        m_bShown = true;
    }
    // A line of its own; on a terminal the status line is drawn again by the next Show.
    void Line(const std::string& strText) {
        if (m_bTerminal && m_bShown) std::printf("\r\033[K");
        std::printf("%s\n", strText.c_str());
        std::fflush(stdout);
        m_bShown = false;
    }
    void Finish() {
        if (m_bTerminal && m_bShown) std::printf("\n");
        std::fflush(stdout);
        m_bShown = false;
    }
    bool IsTerminal() const { return m_bTerminal; }

private:
    bool m_bTerminal;
    bool m_bShown = false;
};
