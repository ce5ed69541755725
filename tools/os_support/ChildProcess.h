#pragma once
// A program run beside this process (no shell), for the tests, the tools and
// the benchmarks: its standard streams set up as asked, what it writes to a
// captured stream collected, and its end awaited or brought about by its pid.
// No thread of its own: the output is read while a call waits.
#include <signal.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

class ChildProcess {
public:
    // Stream settings: a descriptor of this process (given to the child as the
    // stream) or one of these.
    static constexpr int kNull = -1;      // /dev/null
    static constexpr int kInherit = -2;   // this process's own stream
    static constexpr int kCapture = -3;   // standard output into a pipe, read as Output()
    static constexpr int kAsStdout = -4;  // standard error where standard output goes
    struct Streams {
        Streams(int nIn = kNull, int nOut = kCapture, int nErr = kInherit, std::string strLog = "")
            : nStdin(nIn), nStdout(nOut), nStderr(nErr), strErrorLog(std::move(strLog)) {}
        int nStdin;
        int nStdout;
        int nStderr;
        std::string strErrorLog;  // when not empty: standard error appended to this file
    };
    // What Wait returns while the program still runs (or never started).
    static constexpr int kStillRunning = -1;

    ChildProcess() = default;
    // Stops it (see Stop) if it still runs.
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Runs vecArgs[0] (looked up on PATH when it holds no '/'), stopping one
    // started before. False with Error() when it cannot start.
    bool Start(const std::vector<std::string>& vecArgs, const Streams& streams);
    const std::string& Error() const { return m_strError; }
    pid_t Pid() const { return m_pid; }
    // Started and not yet seen to end.
    bool Running() const { return m_pid > 0 && !m_bReaped; }

    void Signal(int nSignal) const;
    // True once the captured output holds the text; false after the time or
    // when the output ended without it.
    bool WaitForOutput(const std::string& strText, int nTimeoutMs);
    // Waits for the end: its exit status, 128 + the signal that ended it, or
    // kStillRunning after the time. The captured output is then complete.
    int Wait(int nTimeoutMs);
    // Sends the signal, waits up to nWaitMs, then kills it: the status as Wait
    // gives it, kStillRunning when it was not running.
    int Stop(int nSignal = SIGTERM, int nWaitMs = 10000);
    // The captured output so far, with what is waiting in the pipe now.
    const std::string& Output();

private:
    // Reads the pipe, waiting up to nWaitMs (a sleep when there is none): the
    // bytes read, 0 when none came, -1 at its end.
    int ReadOutput(int nWaitMs);
    bool Reap();

    pid_t m_pid = -1;
    bool m_bReaped = false;
    int m_nStatus = kStillRunning;
    int m_nOutputFd = -1;  // read end of the captured output's pipe
    std::string m_strOutput;
    std::string m_strError;
};

// What a program run to its end gave.
struct ProgramResult {
    int nExitCode = -1;     // -1 when it could not run or ran out of time
    std::string strOutput;  // what a captured standard output held
};

// Runs a program to its end, at most nTimeoutMs (then it is killed); by
// default its standard output is captured, standard error is ours.
ProgramResult RunProgram(const std::vector<std::string>& vecArgs, const ChildProcess::Streams& streams = {},
                         int nTimeoutMs = 600000);
