#pragma once
// Which of the library's log lines -v shows: one -v the connection events,
// warnings and errors (every level but DEBUG), -vv every line.
#include <string>

inline bool ShowsLibraryLine(const std::string& strLine, int nVerbose) {
    if (nVerbose >= 2) return true;
    return nVerbose == 1 && strLine.find(" DEBUG | ") == std::string::npos;
}

// The sound libraries' own messages come through at -vv only.
inline bool LetsSoundLibrariesSpeak(int nVerbose) { return nVerbose >= 2; }
