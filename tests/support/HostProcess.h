#pragma once
// Windows only: a program run as a child process with its standard output
// read line by line, for the tests that run real host programs.
#include <chrono>
#include <string>
#include <vector>

class HostProcess {
public:
    HostProcess() = default;
    ~HostProcess();  // ends it if it still runs
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Runs the program with the arguments (quoted for its command line).
    bool Start(const std::vector<std::string>& vecArgs);
    // The next line of its output, waiting up to nTimeoutMs; false at the
    // limit or at the end of its output.
    bool ReadLine(std::string& strLine, int nTimeoutMs);
    // Lines until one begins with strPrefix; the rest of that line, or "" when none came in time.
    std::string WaitForLine(const std::string& strPrefix, int nTimeoutMs);
    // Waits up to nTimeoutMs for its end: true with its exit code then.
    bool WaitForExit(int nTimeoutMs, unsigned long& nExitCode);
    // Everything it printed so far.
    const std::string& Output() const { return m_strOutput; }

private:
    void* m_hProcess = nullptr;
    void* m_hOutput = nullptr;
    std::string m_strPending;
    std::string m_strOutput;
};
