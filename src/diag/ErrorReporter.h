#pragma once
// The last error of an object, its composed message, and the object's log writer.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "diag/ErrorCatalogue.h"
#include "diag/LogWriter.h"

class ErrorReporter {
public:
    ErrorReporter();
    ~ErrorReporter();
    ErrorReporter(const ErrorReporter&) = delete;
    ErrorReporter& operator=(const ErrorReporter&) = delete;

    virtual const char* GetErrorMessage();
    virtual int32_t GetErrorCode();
    virtual void SaveError();
    virtual void RestoreError();
    virtual void CopyError(ErrorReporter& other);
    virtual const char* GetErrorLocation();
    virtual void SetLogWriter(LogWriter* pLog);
    virtual LogWriter* GetLogWriter();

    // Records the error and returns its code; a negative code is logged once at ERROR.
    int32_t SetError(int32_t nCode, const std::string& strArg1, const std::string& strArg2, const char* szSourceFile,
                     int32_t nLine);
    void ReportError(const char* szSourceFile);
    // Records success (code 0, no texts) unless the record holds it already,
    // so a path that succeeds again and again leaves the record alone.
    void ClearError(const char* szSourceFile, int32_t nLine);

    std::recursive_mutex& ErrorLock() { return m_errorLock; }

    // Told every negative code as it is recorded, with its composed message
    // ("text [file:line]"), under the error lock; nullptr: nobody.
    using ErrorObserver = void (*)(int32_t nCode, const char* szMessage);
    void SetErrorObserver(ErrorObserver pObserver) { m_pErrorObserver = pObserver; }

protected:
    std::atomic<int32_t> m_nErrorCode;
    int32_t m_nSavedErrorCode;
    std::string m_strErrorMsg;
    std::string m_strErrorArg1;
    std::string m_strErrorArg2;
    std::string m_strSavedErrorMsg;
    std::string m_strSavedErrorArg1;
    std::string m_strSavedErrorArg2;
    int32_t m_nErrorLine;
    int32_t m_nSavedErrorLine;
    std::string m_strErrorFile;
    std::string m_strErrorLineText;
    std::string m_strSavedErrorFile;
    std::string m_strSavedErrorLineText;
    std::string m_strErrorLocation;
    LogWriter* m_pLog;
    LogWriter m_defaultLog;
    std::recursive_mutex m_errorLock;
    std::atomic<bool> m_bClear;  // code 0 and both texts empty
    std::atomic<ErrorObserver> m_pErrorObserver{nullptr};
};

// Call-site form: passes the raising site's own file and line, and gives the
// code back, so a raising site reads "return SET_ERROR(code, ...);".
#define SET_ERROR(nCode, strArg1, strArg2) SetError((nCode), (strArg1), (strArg2), VELMORIN_SOURCE_FILE, __LINE__)
#define CLEAR_ERROR() ClearError(VELMORIN_SOURCE_FILE, __LINE__)
