#pragma once
// Where `velmorin stream` tells what happens: lines for a person (with a live
// status line on a terminal) and, with --json, JSON lines.
#include <cstdint>
#include <cstdio>
#include <string>

#include "ProgressLine.h"

class StreamReport {
public:
    // strJson: "" none, "-" standard output (the text then goes to standard
    // error), else a file. bQuiet: only what is important reaches the person.
    StreamReport(const std::string& strJson, bool bQuiet);
    ~StreamReport();
    StreamReport(const StreamReport&) = delete;
    StreamReport& operator=(const StreamReport&) = delete;

    // False when the JSON file cannot be written.
    bool Ok() const { return m_strJson.empty() || m_pJson != nullptr; }
    bool JsonOnStdout() const { return m_strJson == "-"; }

    // An event line; bImportant lines show under --quiet too.
    void Say(const std::string& strText, bool bImportant = false);
    // The live status line (not under --quiet). Without a terminal (a log,
    // the journal) it is written only when strState changes, and at most
    // once a minute otherwise.
    void Status(const std::string& strText, const std::string& strState = "");
    bool IsTerminal() const { return m_progress.IsTerminal(); }
    void Finish() { m_progress.Finish(); }
    void Json(const std::string& strLine);
    // Text for a person on the text stream, not as an event (the summary).
    std::FILE* Text() const { return m_pText; }

private:
    std::string m_strJson;
    bool m_bQuiet;
    std::FILE* m_pText;
    std::FILE* m_pJson = nullptr;
    ProgressLine m_progress;
    std::string m_strShownState;
    int64_t m_nShownAtMs = -1;  // -1: none shown yet
};
