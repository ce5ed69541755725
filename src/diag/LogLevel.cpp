/*
 * Turns a level number into the constant text that LogWriter::FormatLinePrefix puts before a
 * message.
 */
#include "diag/LogLevel.h"

const char* LogLevelLabel(int32_t nLevel) {
    switch (nLevel) {
        case LOG_FATAL:
            return "FATAL ";
        case LOG_ALERT:
            return "ALERT ";
        case LOG_CRIT:
            return "CRIT  ";
        case LOG_ERROR:
            return "ERROR ";
        case LOG_WARN:
            return "WARN  ";
        case LOG_NOTICE:
            return "NOTICE";
        case LOG_INFO:
            return "INFO  ";
        case LOG_DEBUG:
            return "DEBUG ";
        // Values match exactly, so 350 ends here rather than at a neighbour.
        default:
            return "UNKNOWN";
    }
}
