#include "SourceFormatQuery.h"

// Wave-in devices take the format they are opened with; no server runs them.
bool QuerySourceFormat(const std::string&, SourceFormat&) { return false; }
