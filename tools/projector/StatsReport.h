#pragma once
// The emulator's statistics as JSON lines (one object per line, each with a
// "type") and as a summary for a person.
#include <cstdint>
#include <string>
#include <vector>

#include "projector/ProjectorStats.h"

namespace projector {

std::string JsonListenLine(const std::string& strAddress, uint16_t nPort);
// One served connection, with a summary of its chunks' arrival times.
std::string JsonConnectionLine(const ConnectionStats& stats);
std::string JsonRefusedLine(const std::string& strPeer, uint32_t nAtMs);
std::string JsonProblemLine(uint32_t nConnection, uint32_t nAtMs, const std::string& strText);
// One restart; "up_at_ms" is null when it did not listen again.
std::string JsonRestartLine(const RestartRecord& record);
std::string JsonTotalsLine(const ProjectorStats& stats);

std::string SummaryText(const ProjectorStats& stats);

// A JSON string literal (with quotes) for any bytes: control characters and
// bytes outside printable ASCII are escaped.
std::string JsonString(const std::string& strText);

}  // namespace projector
