#include "diag/ErrorReporter.h"

#include "diag/BaseName.h"
#include "diag/ErrorCatalogue.h"
#include "platform/SystemError.h"

namespace {

constexpr size_t kMessageBufferBytes = 1024;

// Expands "%s" with the two arguments in turn ("%%" gives '%'), cut to the
// buffer size less its terminating NUL.
std::string ExpandCatalogueFormat(const char* szFormat, const std::string& strArg1, const std::string& strArg2) {
    std::string strOut;
    const std::string* args[] = {&strArg1, &strArg2};
    size_t nNextArg = 0;
    for (const char* p = szFormat; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            // Once both arguments are used, a further "%s" expands to nothing.
            if (nNextArg < 2) strOut += *args[nNextArg++];
            ++p;
        } else if (p[0] == '%' && p[1] == '%') {
            strOut += '%';
            ++p;
        } else {
            strOut += *p;
        }
        if (strOut.size() >= kMessageBufferBytes - 1) break;
    }
    // An argument is appended whole and can overshoot: 1000 characters plus an argument of 100
    // make 1100, cut here to 1023.
    if (strOut.size() > kMessageBufferBytes - 1) strOut.resize(kMessageBufferBytes - 1);
    return strOut;
}

}  // namespace

// Only the address of m_defaultLog is taken here, as that member is constructed after m_pLog.
ErrorReporter::ErrorReporter()
    : m_nErrorCode(0),
      m_nSavedErrorCode(0),
      m_nErrorLine(0),
      m_nSavedErrorLine(0),
      m_pLog(&m_defaultLog),
      m_bClear(true) {}

ErrorReporter::~ErrorReporter() = default;

const char* ErrorReporter::GetErrorMessage() {
    std::lock_guard<std::recursive_mutex> guard(m_errorLock);
    if (m_nErrorCode >= 0) {
        m_strErrorMsg = "OK";
    } else if (const char* szFormat = FindErrorFormat(m_nErrorCode)) {
        m_strErrorMsg = ExpandCatalogueFormat(szFormat, m_strErrorArg1, m_strErrorArg2);
    } else {
        // A negative code without a catalogue row is taken as a negated system error, so -5 looks
        // up 5. Only the first argument is appended.
        m_strErrorMsg = platform::SystemErrorText(-m_nErrorCode);
        m_strErrorMsg += m_strErrorArg1;
    }
    m_strErrorMsg += " [";
    m_strErrorMsg += GetErrorLocation();
    m_strErrorMsg += "]";
    // Points into a member, so the text holds only until the message is next composed or replaced.
    return m_strErrorMsg.c_str();
}

int32_t ErrorReporter::GetErrorCode() { return m_nErrorCode; }

void ErrorReporter::SaveError() {
    m_nSavedErrorCode = m_nErrorCode;
    m_strSavedErrorMsg = m_strErrorMsg;
    m_strSavedErrorArg1 = m_strErrorArg1;
    m_strSavedErrorArg2 = m_strErrorArg2;
    m_nSavedErrorLine = m_nErrorLine;
    m_strSavedErrorFile = m_strErrorFile;
    m_strSavedErrorLineText = m_strErrorLineText;
}

void ErrorReporter::RestoreError() {
    m_nErrorCode = m_nSavedErrorCode;
    // Derived again because no saved counterpart exists; a stale true would make ClearError skip a
    // restored error.
    m_bClear = m_nSavedErrorCode == 0 && m_strSavedErrorArg1.empty() && m_strSavedErrorArg2.empty();
    m_strErrorMsg = m_strSavedErrorMsg;
    m_strErrorArg1 = m_strSavedErrorArg1;
    m_strErrorArg2 = m_strSavedErrorArg2;
    m_nErrorLine = m_nSavedErrorLine;
    m_strErrorFile = m_strSavedErrorFile;
    m_strErrorLineText = m_strSavedErrorLineText;
}

// Takes over the current record only; the saved one and the log writer stay this object's own.
void ErrorReporter::CopyError(ErrorReporter& other) {
    if (&other == this) return;
    m_nErrorCode = other.m_nErrorCode.load();
    m_bClear = other.m_bClear.load();
    m_strErrorMsg = other.m_strErrorMsg;
    m_strErrorArg1 = other.m_strErrorArg1;
    m_strErrorArg2 = other.m_strErrorArg2;
    m_nErrorLine = other.m_nErrorLine;
    m_strErrorFile = other.m_strErrorFile;
    m_strErrorLineText = other.m_strErrorLineText;
}

const char* ErrorReporter::GetErrorLocation() {
    std::lock_guard<std::recursive_mutex> guard(m_errorLock);
    m_strErrorLineText = std::to_string(m_nErrorLine);
    m_strErrorLocation = m_strErrorFile + ":" + m_strErrorLineText;
    return m_strErrorLocation.c_str();
}

// The writer is not owned: nothing here deletes it, so it must outlive its use by this object.
void ErrorReporter::SetLogWriter(LogWriter* pLog) { m_pLog = pLog; }

LogWriter* ErrorReporter::GetLogWriter() { return m_pLog; }

int32_t ErrorReporter::SetError(int32_t nCode, const std::string& strArg1, const std::string& strArg2,
                                const char* szSourceFile, int32_t nLine) {
    std::lock_guard<std::recursive_mutex> guard(m_errorLock);
    m_nErrorCode = nCode;
    m_strErrorArg1 = strArg1;
    m_strErrorArg2 = strArg2;
    m_nErrorLine = nLine;
    // Arguments count too, so code 0 with a text is still something for ClearError to wipe.
    m_bClear = nCode == 0 && strArg1.empty() && strArg2.empty();
    ReportError(szSourceFile);
    return nCode;
}

void ErrorReporter::ClearError(const char* szSourceFile, int32_t nLine) {
    if (m_bClear) return;
    SetError(0, "", "", szSourceFile, nLine);
}

void ErrorReporter::ReportError(const char* szSourceFile) {
    if (GetErrorCode() >= 0) return;
    m_strErrorFile = SourceBaseName(szSourceFile);
    const char* szMessage = GetErrorMessage();
    LogPrintPlain(m_pLog, LOG_ERROR, "ErrorCode=%d -> %s", static_cast<int>(m_nErrorCode), szMessage);
    if (const ErrorObserver pObserver = m_pErrorObserver) pObserver(m_nErrorCode, szMessage);
}
