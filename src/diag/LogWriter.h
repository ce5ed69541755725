#pragma once
// Diagnostic log writer: one flushed line per message,
// "HH:MM:SS.mmm LABEL | message [file:line]".
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "diag/LogLevel.h"
#include "diag/SourceLocation.h"
#include "platform/Clock.h"

// Where a message was logged: the base name of its source file and the line.
struct LogLocation {
    const char* szBaseName;
    int32_t nLine;
};

class LogWriter {
public:
    // pLocation: null for a message written without one.
    using OutputRoutine = void (*)(LogWriter* pWriter, int32_t nLevel, const LogLocation* pLocation,
                                   const char* szFormat, va_list args);

    // Bytes a line is put together in before its one write; a longer line is
    // written in parts, still before the flush.
    static constexpr size_t kLineBytes = 1024;
    // Room for the line prefix: time (longer only for numbers no clock
    // gives), blank, "UNKNOWN", "| ".
    static constexpr size_t kMaxPrefixBytes = 40;

    LogWriter();
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Null path: standard error. bAppend opens with "a+", otherwise "w".
    // 0 on success, -10 when the file cannot be opened (the writer is then disabled).
    int32_t Open(const char* szPath, int32_t nMaxLevel, bool bAppend);
    void Close();

    OutputRoutine GetOutputRoutine() const { return m_pfnOutput; }
    int32_t GetMaxLevel() const { return m_nMaxLevel; }

    // Writes one complete line to the stream under the writer's lock: the
    // message, then " [base name:line]" when a location is given, printed
    // literally.
    void WriteLogLine(FILE* pStream, int32_t nLevel, const LogLocation* pLocation, const char* szFormat, va_list args);

    // "HH:MM:SS.mmm LABEL| " as every line begins, into pOut (room for
    // kMaxPrefixBytes); returns its length.
    static size_t FormatLinePrefix(char* pOut, const platform::LocalTime& time, int32_t nLevel);

private:
    static void OutputToStderr(LogWriter* pWriter, int32_t nLevel, const LogLocation* pLocation, const char* szFormat,
                               va_list args);
    static void OutputToFile(LogWriter* pWriter, int32_t nLevel, const LogLocation* pLocation, const char* szFormat,
                             va_list args);

    std::recursive_mutex m_lock;
    FILE* m_pFile;
    int32_t m_nMaxLevel;
    OutputRoutine m_pfnOutput;
};

// Writes the message followed by " [base name:line]"; the location prints literally.
void LogPrint(LogWriter* pWriter, const char* szSourceFile, int32_t nLine, int32_t nLevel, const char* szFormat, ...)
    __attribute__((format(printf, 5, 6)));

// Writes the message with no location.
void LogPrintPlain(LogWriter* pWriter, int32_t nLevel, const char* szFormat, ...) __attribute__((format(printf, 3, 4)));

// Call-site form: passes the caller's own file and line.
#define VLOG(pWriter, nLevel, ...) LogPrint((pWriter), VELMORIN_SOURCE_FILE, __LINE__, (nLevel), __VA_ARGS__)
