#pragma once
// What -v shows of the library: one -v its status when the connection's state,
// the connection count or the last error changes (the connection events and
// warnings), -vv every status read and the sound libraries' own messages.
#include "velmorin/velmorin.h"

inline bool ShowsLibraryStatus(const VelmorinStatus& status, int nVerbose) {
    if (nVerbose >= 2) return true;
    if (nVerbose < 1) return false;
    static int32_t s_nState = -1;
    static uint32_t s_nConnections = 0;
    static int32_t s_nError = 0;
    if (status.state == s_nState && status.connections == s_nConnections && status.error_code == s_nError) {
        return false;
    }
    s_nState = status.state;
    s_nConnections = status.connections;
    s_nError = status.error_code;
    return true;
}

// The sound libraries' own messages come through at -vv only.
inline bool LetsSoundLibrariesSpeak(int nVerbose) { return nVerbose >= 2; }
