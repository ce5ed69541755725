#pragma once
// A program run in the background with its standard output and error
// collected, for tests that signal it or watch it while it runs.
#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ChildProcess {
public:
    // vecArgs[0] is the program's path. Standard input is /dev/null.
    explicit ChildProcess(const std::vector<std::string>& vecArgs);
    // Kills the process if it still runs and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    void Signal(int nSignal) const;
    // True once the output holds the text, false after the time.
    bool WaitForOutput(const std::string& strText, int nTimeoutMs) const;
    // Waits for the end: its exit status, 128 + the signal that killed it, or
    // -1 when it still runs after the time.
    int Wait(int nTimeoutMs);
    // Standard output and error as they came, interleaved.
    std::string Output() const;

private:
    pid_t m_pid = -1;
    int m_nStatus = -1;
    bool m_bReaped = false;
    int m_nPipe = -1;
    mutable std::mutex m_mutex;
    std::string m_strOutput;
    std::thread m_reader;
};
