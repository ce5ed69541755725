/*
 * Filters log messages by level and writes each as one timestamped, flushed line to a file or
 * standard error. Open picks the destination by storing an output routine. LogPrint and
 * LogPrintPlain call that routine, which passes the stream to WriteLogLine, where the prefix,
 * message and optional location are joined under the lock. A null routine means the writer is
 * disabled, so messages given before a successful Open or after Close are dropped.
 */
#include "diag/LogWriter.h"

#include <cstring>

#include "diag/BaseName.h"
#include "platform/Clock.h"

namespace {

// nValue in decimal, zero-padded to at least nWidth digits; returns the end.
char* PutNumber(char* pOut, int32_t nValue, int nWidth) {
    uint32_t nMagnitude = static_cast<uint32_t>(nValue);
    if (nValue < 0) {
        *pOut++ = '-';
        // Negating in unsigned arithmetic keeps INT32_MIN defined: its magnitude 2147483648 does
        // not fit an int32_t.
        nMagnitude = 0u - nMagnitude;
    }
    // Ten digits hold any uint32_t. They are collected lowest first and copied out backwards: 7 at
    // width 2 is stored as '7', '0' and comes out as "07".
    char digits[10];
    int nDigits = 0;
    do {
        digits[nDigits++] = static_cast<char>('0' + nMagnitude % 10);
        nMagnitude /= 10;
    } while (nMagnitude != 0);
    while (nDigits < nWidth) digits[nDigits++] = '0';
    while (nDigits > 0) *pOut++ = digits[--nDigits];
    return pOut;
}

char* PutText(char* pOut, const char* szText, size_t nLength) {
    std::memcpy(pOut, szText, nLength);
    return pOut + nLength;
}

// Room for ":" and the line number with its sign, "]" and the line feed.
constexpr size_t kLocationNumberBytes = 1 + 11 + 1 + 1;

// ":line]" and the line feed (or the line feed alone without a location).
char* PutLineEnd(char* pOut, const LogLocation* pLocation) {
    if (pLocation != nullptr) {
        *pOut++ = ':';
        pOut = PutNumber(pOut, pLocation->nLine, 1);
        *pOut++ = ']';
    }
    *pOut++ = '\n';
    return pOut;
}

}  // namespace

LogWriter::LogWriter() : m_pFile(nullptr), m_nMaxLevel(0), m_pfnOutput(nullptr) {}

LogWriter::~LogWriter() { Close(); }

int32_t LogWriter::Open(const char* szPath, int32_t nMaxLevel, bool bAppend) {
    // Releases an earlier file and clears the routine, so a failed fopen below leaves the writer
    // disabled.
    Close();
    m_nMaxLevel = nMaxLevel;
    if (szPath == nullptr) {
        // m_pFile stays null here, which keeps Close from closing stderr.
        m_pfnOutput = &LogWriter::OutputToStderr;
        return 0;
    }
    m_pFile = std::fopen(szPath, bAppend ? "a+" : "w");
    if (m_pFile == nullptr) return -10;
    m_pfnOutput = &LogWriter::OutputToFile;
    return 0;
}

void LogWriter::Close() {
    m_pfnOutput = nullptr;
    if (m_pFile != nullptr) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
}

void LogWriter::OutputToStderr(LogWriter* pWriter, int32_t nLevel, const LogLocation* pLocation, const char* szFormat,
                               va_list args) {
    pWriter->WriteLogLine(stderr, nLevel, pLocation, szFormat, args);
}

void LogWriter::OutputToFile(LogWriter* pWriter, int32_t nLevel, const LogLocation* pLocation, const char* szFormat,
                             va_list args) {
    pWriter->WriteLogLine(pWriter->m_pFile, nLevel, pLocation, szFormat, args);
}

// The whole line is put together in one buffer on the stack and handed to the
// stream at once, so a line costs one write and no heap block.
void LogWriter::WriteLogLine(FILE* pStream, int32_t nLevel, const LogLocation* pLocation, const char* szFormat,
                             va_list args) {
    // Held until after the flush, so the parts of a long line stay together and lines appear in
    // the order their times were read.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    platform::LocalTime now{};
    platform::GetLocalTime(now);
    char line[kLineBytes];
    const size_t nPrefix = FormatLinePrefix(line, now, nLevel);
    va_list again;
    // The first formatting pass uses up args; the long-line path needs an untouched copy to format
    // again.
    va_copy(again, args);
    const int nMessage = std::vsnprintf(line + nPrefix, sizeof line - nPrefix, szFormat, args);
    const size_t nBase = pLocation != nullptr ? std::strlen(pLocation->szBaseName) : 0;
    // With a location the tail is " [", the name and up to 14 bytes for ":", the number, "]" and
    // the line feed; without one, just the line feed.
    const size_t nTail = pLocation != nullptr ? 2 + nBase + kLocationNumberBytes : 1;
    // vsnprintf returns the full length even when it cuts the text. As nTail is at least 1,
    // passing this test also proves that the message was not cut, and the tail overwrites its
    // terminator.
    if (nMessage >= 0 && nPrefix + static_cast<size_t>(nMessage) + nTail <= sizeof line) {
        char* pEnd = line + nPrefix + nMessage;
        if (pLocation != nullptr) {
            pEnd = PutText(pEnd, " [", 2);
            pEnd = PutText(pEnd, pLocation->szBaseName, nBase);
        }
        pEnd = PutLineEnd(pEnd, pLocation);
        std::fwrite(line, 1, static_cast<size_t>(pEnd - line), pStream);
    } else {
        // Longer than the buffer: the same text in parts.
        std::fwrite(line, 1, nPrefix, pStream);
        // The analyzer does not follow va_copy from a va_list parameter.
        // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
        if (nMessage > 0) std::vfprintf(pStream, szFormat, again);
        // Also reached when formatting failed (negative nMessage): the line then has its prefix
        // and tail but no message.
        if (pLocation != nullptr) {
            std::fwrite(" [", 1, 2, pStream);
            std::fwrite(pLocation->szBaseName, 1, nBase, pStream);
        }
        char end[kLocationNumberBytes];
        std::fwrite(end, 1, static_cast<size_t>(PutLineEnd(end, pLocation) - end), pStream);
    }
    va_end(again);
    std::fflush(pStream);
}

size_t LogWriter::FormatLinePrefix(char* pOut, const platform::LocalTime& time, int32_t nLevel) {
    char* p = pOut;
    // These ranges keep every field at its fixed width, making the time exactly 12 characters.
    const bool bUsual = time.wHour >= 0 && time.wHour < 100 && time.wMinute >= 0 && time.wMinute < 100 &&
                        time.wSecond >= 0 && time.wSecond < 100 && time.wMilliseconds >= 0 && time.wMilliseconds < 1000;
    if (bUsual) {
        p = PutNumber(p, time.wHour, 2);
        *p++ = ':';
        p = PutNumber(p, time.wMinute, 2);
        *p++ = ':';
        p = PutNumber(p, time.wSecond, 2);
        *p++ = '.';
        p = PutNumber(p, time.wMilliseconds, 3);
    } else {
        // Never from the clock; printed as the conversions print any number.
        const int nLength =
            std::snprintf(p, 28, "%02hd:%02hd:%02hd.%03hd", time.wHour, time.wMinute, time.wSecond, time.wMilliseconds);
        // Four fields of "-32768" and three separators make 27 characters, which with the
        // terminator just fill the 28 allowed, so nLength never exceeds what was stored.
        p += nLength > 0 ? nLength : 0;
    }
    *p++ = ' ';
    const char* szLabel = LogLevelLabel(nLevel);
    p = PutText(p, szLabel, std::strlen(szLabel));
    p = PutText(p, "| ", 2);
    // Usually 21 bytes, or 22 with "UNKNOWN"; at most 37, within kMaxPrefixBytes.
    return static_cast<size_t>(p - pOut);
}

void LogPrint(LogWriter* pWriter, const char* szSourceFile, int32_t nLine, int32_t nLevel, const char* szFormat, ...) {
    LogWriter::OutputRoutine pfnOutput = pWriter->GetOutputRoutine();
    if (pfnOutput == nullptr) return;
    // Smaller is more severe: with a maximum of 400, LOG_ERROR (300) passes and LOG_INFO (600) is
    // dropped before any formatting.
    if (nLevel > pWriter->GetMaxLevel()) return;
    const LogLocation location{SourceBaseNamePointer(szSourceFile), nLine};
    va_list args;
    va_start(args, szFormat);
    pfnOutput(pWriter, nLevel, &location, szFormat, args);
    va_end(args);
}

void LogPrintPlain(LogWriter* pWriter, int32_t nLevel, const char* szFormat, ...) {
    LogWriter::OutputRoutine pfnOutput = pWriter->GetOutputRoutine();
    if (pfnOutput == nullptr || nLevel > pWriter->GetMaxLevel()) return;
    va_list args;
    va_start(args, szFormat);
    // The null location makes WriteLogLine end the line straight after the message.
    pfnOutput(pWriter, nLevel, nullptr, szFormat, args);
    va_end(args);
}
