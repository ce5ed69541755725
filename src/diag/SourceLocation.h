#pragma once
// The source file name a call site passes to the log and the error record.
// The compiler's own base name keeps build directories out of log lines.
#if defined(__FILE_NAME__)
#define VELMORIN_SOURCE_FILE __FILE_NAME__
#else
#define VELMORIN_SOURCE_FILE __FILE__
#endif
