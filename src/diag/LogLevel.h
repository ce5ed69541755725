#pragma once
// Log levels: smaller is more severe.
#include <cstdint>

enum LogLevel : int32_t {
    LOG_FATAL = 0,
    LOG_ALERT = 100,
    LOG_CRIT = 200,
    LOG_ERROR = 300,
    LOG_WARN = 400,
    LOG_NOTICE = 500,
    LOG_INFO = 600,
    LOG_DEBUG = 700,
};

// The label a line carries: six characters for the named levels, "UNKNOWN" otherwise.
const char* LogLevelLabel(int32_t nLevel);
