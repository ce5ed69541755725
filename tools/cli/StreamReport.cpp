/*
 * Routes text for a person through the progress line and JSON lines to their own stream, keeping
 * the two apart when JSON takes standard output.
 */
#include "StreamReport.h"

// m_progress is built from m_pText, so m_pText must stay declared before it.
StreamReport::StreamReport(const std::string& strJson, bool bQuiet)
    : m_strJson(strJson), m_bQuiet(bQuiet), m_pText(strJson == "-" ? stderr : stdout), m_progress(m_pText) {
    if (m_strJson == "-") {
        m_pJson = stdout;
    } else if (!m_strJson.empty()) {
        m_pJson = std::fopen(m_strJson.c_str(), "w");
    }
}

StreamReport::~StreamReport() {
    m_progress.Finish();
    if (m_pJson != nullptr && m_pJson != stdout) std::fclose(m_pJson);
}

void StreamReport::Say(const std::string& strText, bool bImportant) {
    if (!m_bQuiet || bImportant) m_progress.Line(strText);
}

void StreamReport::Status(const std::string& strText) {
    if (!m_bQuiet) m_progress.Show(strText);
}

void StreamReport::Json(const std::string& strLine) {
    if (m_pJson == nullptr) return;
    std::fputs(strLine.c_str(), m_pJson);
    std::fputc('\n', m_pJson);
    // Flushed per line so that a program reading along gets each event at once.
    std::fflush(m_pJson);
}
