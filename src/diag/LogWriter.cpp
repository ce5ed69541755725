#include "diag/LogWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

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

LogWriter::LogWriter()
    : m_hFile(platform::kNoLogFile),
      m_nWriters(0),
      m_nGrown(0),
      m_nDropped(0),
      m_bCapReached(false),
      m_nGrowthCap(kDefaultGrowthCap),
      m_nMaxLevel(0),
      m_nOutput(kNoOutput) {}

LogWriter::~LogWriter() { Close(); }

int32_t LogWriter::Open(const char* szPath, int32_t nMaxLevel, bool bAppend) {
    Close();
    m_nMaxLevel = nMaxLevel;
    m_nGrown = 0;
    m_nDropped = 0;
    m_bCapReached = false;
    if (szPath == nullptr) {
        m_nOutput = kStderrOutput;
        return 0;
    }
    const platform::LogFileHandle hFile = platform::OpenLogFile(szPath, bAppend);
    if (hFile == platform::kNoLogFile) return -10;
    m_hFile = hFile;
    m_nOutput = kFileOutput;
    return 0;
}

LogWriter::OutputRoutine LogWriter::GetOutputRoutine() const {
    switch (m_nOutput.load()) {
        case kStderrOutput:
            return &LogWriter::OutputToStderr;
        case kFileOutput:
            return &LogWriter::OutputToFile;
        default:
            return nullptr;
    }
}

void LogWriter::Close() {
    m_nOutput = kNoOutput;
    const platform::LogFileHandle hFile = m_hFile.exchange(platform::kNoLogFile);
    if (hFile == platform::kNoLogFile) return;
    // A writer that saw the handle has it in use until its write returns.
    while (m_nWriters.load() != 0) std::this_thread::yield();
    platform::CloseLogFile(hFile);
}

void LogWriter::OutputToStderr(LogWriter* pWriter, int32_t nLevel, const LogLocation* pLocation, const char* szFormat,
                               va_list args) {
    pWriter->WriteLogLine(nLevel, pLocation, szFormat, args);
}

void LogWriter::OutputToFile(LogWriter* pWriter, int32_t nLevel, const LogLocation* pLocation, const char* szFormat,
                             va_list args) {
    pWriter->WriteLogLine(nLevel, pLocation, szFormat, args);
}

// The whole line is put together in one buffer on the stack and handed over
// at once, so a line costs one write and no heap block.
void LogWriter::WriteLogLine(int32_t nLevel, const LogLocation* pLocation, const char* szFormat, va_list args) {
    platform::LocalTime now{};
    platform::GetLocalTime(now);
    char line[kLineBytes];
    const size_t nPrefix = FormatLinePrefix(line, now, nLevel);
    va_list again;
    va_copy(again, args);
    // The analyzer loses a va_list that arrives through the output routine's pointer.
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    const int nMessage = std::vsnprintf(line + nPrefix, sizeof line - nPrefix, szFormat, args);
    const size_t nBase = pLocation != nullptr ? std::strlen(pLocation->szBaseName) : 0;
    const size_t nTail = pLocation != nullptr ? 2 + nBase + kLocationNumberBytes : 1;
    if (nMessage >= 0 && nPrefix + static_cast<size_t>(nMessage) + nTail <= sizeof line) {
        char* pEnd = line + nPrefix + nMessage;
        if (pLocation != nullptr) {
            pEnd = PutText(pEnd, " [", 2);
            pEnd = PutText(pEnd, pLocation->szBaseName, nBase);
        }
        pEnd = PutLineEnd(pEnd, pLocation);
        Emit(line, static_cast<size_t>(pEnd - line));
    } else if (nMessage >= 0) {
        // Longer than the buffer: the same line put together on the heap.
        std::string strLine(nPrefix + static_cast<size_t>(nMessage) + nTail + 1, '\0');
        std::memcpy(&strLine[0], line, nPrefix);
        // The analyzer does not follow va_copy from a va_list parameter.
        // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
        std::vsnprintf(&strLine[nPrefix], static_cast<size_t>(nMessage) + 1, szFormat, again);
        char* pEnd = &strLine[nPrefix + static_cast<size_t>(nMessage)];
        if (pLocation != nullptr) {
            pEnd = PutText(pEnd, " [", 2);
            pEnd = PutText(pEnd, pLocation->szBaseName, nBase);
        }
        pEnd = PutLineEnd(pEnd, pLocation);
        Emit(strLine.data(), static_cast<size_t>(pEnd - strLine.data()));
    }
    va_end(again);
}

void LogWriter::Emit(const char* pLine, size_t nBytes) {
    if (m_nOutput.load() == kStderrOutput) {
        // Standard error is unbuffered: one call, one write.
        std::fwrite(pLine, 1, nBytes, stderr);
        return;
    }
    ++m_nWriters;
    const platform::LogFileHandle hFile = m_hFile.load();
    if (hFile != platform::kNoLogFile && !m_bCapReached.load()) {
        if (WriteWithinCap(hFile, pLine, nBytes)) {
            if (m_nDropped.load() != 0) ReportDropped(hFile);
        } else if (!m_bCapReached.load()) {
            ++m_nDropped;
        }
    }
    --m_nWriters;
}

bool LogWriter::WriteWithinCap(platform::LogFileHandle hFile, const char* pLine, size_t nBytes) {
    if (m_nGrown.fetch_add(nBytes) + nBytes > m_nGrowthCap) {
        if (!m_bCapReached.exchange(true))
            WriteNoticeLine(hFile, LOG_WARN, "Log limit of %llu bytes for this run reached: no more lines are written",
                            static_cast<unsigned long long>(m_nGrowthCap));
        return false;
    }
    size_t nDone = 0;
    while (nDone < nBytes) {
        const int64_t nWritten = platform::WriteLogFile(hFile, pLine + nDone, nBytes - nDone);
        if (nWritten <= 0) {
            m_nGrown -= nBytes - nDone;
            return false;
        }
        nDone += static_cast<size_t>(nWritten);
    }
    return true;
}

void LogWriter::ReportDropped(platform::LogFileHandle hFile) {
    const uint32_t nDropped = m_nDropped.exchange(0);
    if (nDropped == 0) return;
    char line[kLineBytes];
    platform::LocalTime now{};
    platform::GetLocalTime(now);
    const size_t nPrefix = FormatLinePrefix(line, now, LOG_WARN);
    const int nMessage =
        std::snprintf(line + nPrefix, sizeof line - nPrefix,
                      "%u log lines dropped: the log file took no more for a while\n", static_cast<unsigned>(nDropped));
    if (nMessage <= 0 || !WriteWithinCap(hFile, line, nPrefix + static_cast<size_t>(nMessage))) {
        if (!m_bCapReached.load()) m_nDropped += nDropped;
    }
}

// The cap's own line: past the cap by its length, written once.
void LogWriter::WriteNoticeLine(platform::LogFileHandle hFile, int32_t nLevel, const char* szFormat, ...) {
    char line[kLineBytes];
    platform::LocalTime now{};
    platform::GetLocalTime(now);
    const size_t nPrefix = FormatLinePrefix(line, now, nLevel);
    va_list args;
    va_start(args, szFormat);
    // Started on the line above; the analyzer does not see it through the platform calls before it.
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    const int nMessage = std::vsnprintf(line + nPrefix, sizeof line - nPrefix - 1, szFormat, args);
    va_end(args);
    if (nMessage <= 0) return;
    size_t nLength = nPrefix + std::min(static_cast<size_t>(nMessage), sizeof line - nPrefix - 2);
    line[nLength++] = '\n';
    platform::WriteLogFile(hFile, line, nLength);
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
