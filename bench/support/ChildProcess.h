#pragma once
// A program the benchmark runs beside itself (no shell), ended by its pid.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class ChildProcess {
public:
    // nStdout and strErrorLog values that keep this process's own.
    static constexpr int kInherit = -2;
    static constexpr const char* kInheritLog = "-";

    ChildProcess() = default;
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Runs vecArgs[0] (looked up on PATH) with nStdin and nStdout as its
    // standard input and output (-1: /dev/null) and its standard error
    // appended to strErrorLog (empty: /dev/null). False when it cannot start.
    bool Start(const std::vector<std::string>& vecArgs, int nStdin = -1, int nStdout = -1,
               const std::string& strErrorLog = "");
    pid_t Pid() const { return m_pid; }
    bool Running() const { return m_pid > 0; }

    // Sends the signal, waits up to nWaitMs for the end, then kills. The exit
    // status (-1 when killed by a signal or not running).
    int Stop(int nSignal = 15, uint32_t nWaitMs = 5000);
    // Waits up to nWaitMs for the end by itself: true when it ended.
    bool WaitForExit(uint32_t nWaitMs, int* pExitCode = nullptr);

private:
    pid_t m_pid = -1;
};

// Runs a program to its end (at most nWaitMs): its exit status, -1 when it
// could not run or was stopped. bShowOutput: its output goes where ours goes.
int RunToEnd(const std::vector<std::string>& vecArgs, const std::string& strErrorLog = "", bool bShowOutput = false,
             uint32_t nWaitMs = 600000);
