/*
 * Searches a log line for a level label and turns it into a journal priority.
 */
#include "os_support/JournalStream.h"

JournalPriority LibraryLinePriority(const std::string& strLine) {
    // The padding belongs to the match: the bare word ERROR inside a message leaves kInfo.
    const std::pair<const char*, JournalPriority> labels[] = {
        {" FATAL | ", JournalPriority::kError},   {" ALERT | ", JournalPriority::kError},
        {" CRIT  | ", JournalPriority::kError},   {" ERROR | ", JournalPriority::kError},
        {" WARN  | ", JournalPriority::kWarning}, {" NOTICE| ", JournalPriority::kNotice},
        {" DEBUG | ", JournalPriority::kDebug},
    };
    for (const auto& [szLabel, priority] : labels) {
        if (strLine.find(szLabel) != std::string::npos) return priority;
    }
    return JournalPriority::kInfo;
}
