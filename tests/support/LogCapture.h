#pragma once
// A LogWriter on a fresh temporary file, and the lines written to it so far.
#include <string>
#include <vector>

#include "diag/LogWriter.h"

class LogCapture {
public:
    explicit LogCapture(int nMaxLevel = LOG_DEBUG);
    ~LogCapture();

    LogWriter& Writer() { return m_writer; }
    const std::string& Path() const { return m_strPath; }
    std::vector<std::string> Lines() const;
    // Lines containing the text.
    std::vector<std::string> LinesWith(const std::string& strText) const;
    // The log's entries: its lines, where a system error text that ends in a
    // line break ("\r\n" on Windows) keeps the rest of its entry, the source
    // location, on the next line; the entry holds both, with the break.
    std::vector<std::string> Entries() const;
    std::vector<std::string> EntriesWith(const std::string& strText) const;
    // The message part of a line: after "| ".
    static std::string Message(const std::string& strLine);

private:
    std::string m_strPath;
    LogWriter m_writer;
};

// A fresh empty temporary directory, removed with its contents at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return m_strPath; }
    std::string File(const std::string& strName) const { return m_strPath + "/" + strName; }

private:
    std::string m_strPath;
};
