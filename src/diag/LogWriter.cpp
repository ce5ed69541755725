#include "diag/LogWriter.h"

#include <cstdlib>
#include <cstring>

#include "diag/BaseName.h"
#include "platform/Clock.h"

LogWriter::LogWriter() : m_pFile(nullptr), m_nMaxLevel(0), m_pfnOutput(nullptr) {}

LogWriter::~LogWriter() { Close(); }

int32_t LogWriter::Open(const char* szPath, int32_t nMaxLevel, bool bAppend) {
    Close();
    m_nMaxLevel = nMaxLevel;
    if (szPath == nullptr) {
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

void LogWriter::OutputToStderr(LogWriter* pWriter, int32_t nLevel, const char* szFormat, va_list args) {
    pWriter->WriteLogLine(stderr, nLevel, szFormat, args);
}

void LogWriter::OutputToFile(LogWriter* pWriter, int32_t nLevel, const char* szFormat, va_list args) {
    pWriter->WriteLogLine(pWriter->m_pFile, nLevel, szFormat, args);
}

void LogWriter::WriteLogLine(FILE* pStream, int32_t nLevel, const char* szFormat, va_list args) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    platform::LocalTime now{};
    platform::GetLocalTime(now);
    WriteLinePrefix(pStream, now, nLevel);
    std::vfprintf(pStream, szFormat, args);
    std::fputs("\n", pStream);
    std::fflush(pStream);
}

void LogWriter::WriteLinePrefix(FILE* pStream, const platform::LocalTime& time, int32_t nLevel) {
    std::fprintf(pStream, "%02hd:%02hd:%02hd.%03hd", time.wHour, time.wMinute, time.wSecond, time.wMilliseconds);
    std::fprintf(pStream, "%s ", "");
    std::fputs(LogLevelLabel(nLevel), pStream);
    std::fputs("| ", pStream);
}

namespace {

// The caller's format followed by " [base:line]", every '%' of the location
// doubled, in one heap block.
char* BuildLocatedFormat(const char* szFormat, const char* szSourceFile, int32_t nLine) {
    const char* szBase = SourceBaseNamePointer(szSourceFile);
    char szLine[16];
    std::snprintf(szLine, sizeof szLine, "%d", static_cast<int>(nLine));
    size_t nBaseChars = 0;
    for (const char* p = szBase; *p; ++p) nBaseChars += (*p == '%') ? 2 : 1;
    const size_t nFormatLength = std::strlen(szFormat);
    const size_t nTotal = nFormatLength + 2 + nBaseChars + 1 + std::strlen(szLine) + 1 + 1;
    char* szBlock = static_cast<char*>(std::malloc(nTotal));
    if (szBlock == nullptr) return nullptr;
    char* pOut = szBlock;
    std::memcpy(pOut, szFormat, nFormatLength);
    pOut += nFormatLength;
    *pOut++ = ' ';
    *pOut++ = '[';
    for (const char* p = szBase; *p; ++p) {
        *pOut++ = *p;
        if (*p == '%') *pOut++ = '%';
    }
    *pOut++ = ':';
    for (const char* p = szLine; *p; ++p) *pOut++ = *p;
    *pOut++ = ']';
    *pOut = '\0';
    return szBlock;
}

}  // namespace

void LogPrint(LogWriter* pWriter, const char* szSourceFile, int32_t nLine, int32_t nLevel, const char* szFormat, ...) {
    LogWriter::OutputRoutine pfnOutput = pWriter->GetOutputRoutine();
    if (pfnOutput == nullptr) return;
    if (nLevel > pWriter->GetMaxLevel()) return;
    char* szLocated = BuildLocatedFormat(szFormat, szSourceFile, nLine);
    if (szLocated == nullptr) return;
    va_list args;
    va_start(args, szFormat);
    pfnOutput(pWriter, nLevel, szLocated, args);
    va_end(args);
    std::free(szLocated);
}

void LogPrintPlain(LogWriter* pWriter, int32_t nLevel, const char* szFormat, ...) {
    LogWriter::OutputRoutine pfnOutput = pWriter->GetOutputRoutine();
    if (pfnOutput == nullptr || nLevel > pWriter->GetMaxLevel()) return;
    va_list args;
    va_start(args, szFormat);
    pfnOutput(pWriter, nLevel, szFormat, args);
    va_end(args);
}
