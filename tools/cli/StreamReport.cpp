/*
 * Sends text for a person through one ProgressLine and JSON lines to a stream of their own,
 * flushed one by one so that a reader sees each at once. With JSON on standard output the text
 * moves to standard error, which keeps the two apart. The destructor finishes the status line,
 * then closes the JSON stream if it is a file.
 */
#include "StreamReport.h"

#include <chrono>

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

namespace {

constexpr int64_t kUnchangedStatusMs = 60000;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void StreamReport::Say(const std::string& strText, bool bImportant) {
    if (!m_bQuiet || bImportant) {
        m_progress.Line(strText, bImportant ? JournalPriority::kWarning : JournalPriority::kInfo);
    }
}

void StreamReport::Status(const std::string& strText, const std::string& strState) {
    if (m_bQuiet) return;
    if (!m_progress.IsTerminal()) {
        const int64_t nNow = NowMs();
        // With the same state, a call 30 s after the last line shown writes nothing, one 60 s
        // after it does.
        if (m_nShownAtMs >= 0 && strState == m_strShownState && nNow - m_nShownAtMs < kUnchangedStatusMs) return;
        m_strShownState = strState;
        m_nShownAtMs = nNow;
    }
    m_progress.Show(strText);
}

void StreamReport::Json(const std::string& strLine) {
    if (m_pJson == nullptr) return;
    std::fputs(strLine.c_str(), m_pJson);
    std::fputc('\n', m_pJson);
    std::fflush(m_pJson);
}
