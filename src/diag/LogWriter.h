#pragma once
// Diagnostic log writer: one line per message, each written in one call,
// "HH:MM:SS.mmm LABEL | message [file:line]".
// Nothing waits on the log: no lock is held while a line is written, and a
// line the file does not take at once (a full disk, a file system that
// refuses) is dropped and counted; the count is written once the file takes
// lines again. One run of a writer (from its Open) adds at most
// kDefaultGrowthCap bytes (64 MB) to its file, then one last line says so.
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "diag/LogLevel.h"
#include "diag/SourceLocation.h"
#include "platform/Clock.h"
#include "platform/LogFile.h"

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

    // Bytes a line is put together in on the stack before its one write; a
    // longer line is put together on the heap.
    static constexpr size_t kLineBytes = 1024;
    // Room for the line prefix: time (longer only for numbers no clock
    // gives), blank, "UNKNOWN", "| ".
    static constexpr size_t kMaxPrefixBytes = 40;

    LogWriter();
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // The most one run of a writer adds to its file.
    static constexpr uint64_t kDefaultGrowthCap = 64ull * 1024 * 1024;

    // Null path: standard error. bAppend appends to the existing regular
    // file only (never created, never through a link), otherwise the file is
    // created or emptied. 0 on success, -10 when the file cannot be opened
    // or is refused (the writer is then disabled).
    int32_t Open(const char* szPath, int32_t nMaxLevel, bool bAppend);
    // Waits only for a write under way in another thread.
    void Close();

    OutputRoutine GetOutputRoutine() const;
    int32_t GetMaxLevel() const { return m_nMaxLevel; }

    // The growth cap of the runs that later Open calls begin (tests lower it).
    void SetGrowthCap(uint64_t nBytes) { m_nGrowthCap = nBytes; }
    // Lines the file did not take and whose count is not written yet.
    uint32_t PendingDroppedLines() const { return m_nDropped.load(); }

    // Puts one complete line together and writes it: the message, then
    // " [base name:line]" when a location is given, printed literally.
    void WriteLogLine(int32_t nLevel, const LogLocation* pLocation, const char* szFormat, va_list args);

    // "HH:MM:SS.mmm LABEL| " as every line begins, into pOut (room for
    // kMaxPrefixBytes); returns its length.
    static size_t FormatLinePrefix(char* pOut, const platform::LocalTime& time, int32_t nLevel);

private:
    static void OutputToStderr(LogWriter* pWriter, int32_t nLevel, const LogLocation* pLocation, const char* szFormat,
                               va_list args);
    static void OutputToFile(LogWriter* pWriter, int32_t nLevel, const LogLocation* pLocation, const char* szFormat,
                             va_list args);

    // The line's bytes to standard error or the file.
    void Emit(const char* pLine, size_t nBytes);
    // Writes to the file within the cap: false when the file did not take it.
    bool WriteWithinCap(platform::LogFileHandle hFile, const char* pLine, size_t nBytes);
    // Writes the count of dropped lines once the file takes lines again.
    void ReportDropped(platform::LogFileHandle hFile);
    void WriteNoticeLine(platform::LogFileHandle hFile, int32_t nLevel, const char* szFormat, ...)
        __attribute__((format(printf, 4, 5)));

    std::atomic<platform::LogFileHandle> m_hFile;
    // Threads between their look at m_hFile and the end of their write.
    std::atomic<uint32_t> m_nWriters;
    std::atomic<uint64_t> m_nGrown;
    std::atomic<uint32_t> m_nDropped;
    std::atomic<bool> m_bCapReached;
    uint64_t m_nGrowthCap;
    int32_t m_nMaxLevel;
    // Where lines go, read by every writer while Open or Close may change it
    // (a number: an atomic function pointer with a va_list parameter is not
    // portable to every compiler).
    enum Output : int32_t { kNoOutput, kStderrOutput, kFileOutput };
    std::atomic<int32_t> m_nOutput;
};

// Writes the message followed by " [base name:line]"; the location prints literally.
void LogPrint(LogWriter* pWriter, const char* szSourceFile, int32_t nLine, int32_t nLevel, const char* szFormat, ...)
    __attribute__((format(printf, 5, 6)));

// Writes the message with no location.
void LogPrintPlain(LogWriter* pWriter, int32_t nLevel, const char* szFormat, ...) __attribute__((format(printf, 3, 4)));

// Call-site form: passes the caller's own file and line.
#define VLOG(pWriter, nLevel, ...) LogPrint((pWriter), VELMORIN_SOURCE_FILE, __LINE__, (nLevel), __VA_ARGS__)
