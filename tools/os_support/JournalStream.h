#pragma once
// Whether a stream is the systemd journal, which reads a "<N>" prefix at the
// start of each line as that line's priority (syslog's numbers).
#include <cstdio>
#include <string>

enum class JournalPriority { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6, kDebug = 7 };

// True when $JOURNAL_STREAM names the very file the stream writes to (a
// service's standard output or error connected to the journal).
bool IsJournalStream(std::FILE* pStream);

// "<N>" for a journal stream, "" for anything else.
inline std::string JournalPrefix(bool bJournal, JournalPriority priority) {
    return bJournal ? "<" + std::to_string(static_cast<int>(priority)) + ">" : "";
}

// The priority of a line of the library's log, by its level label.
JournalPriority LibraryLinePriority(const std::string& strLine);
