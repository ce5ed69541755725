/*
 * Runs a program with posix_spawnp and follows it by its pid and the read end of an output pipe.
 * Bytes reach m_strOutput only while a call is in ReadOutput, which also closes the pipe at its
 * end. Reap collects the exit status without blocking; Wait alternates the two until the program
 * has ended, then drains the rest. Stop builds on Wait, and Start calls Stop first, so one object
 * follows one program at a time.
 */
#include "os_support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// How long the output may go on after the program ended (a process it left
// behind may hold the pipe).
constexpr int kOutputEndMs = 10000;

// Never negative, since poll would take a negative timeout as waiting without limit.
int MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Gives the child the stream nTarget: a descriptor of ours, /dev/null or our own.
void SetStream(posix_spawn_file_actions_t& actions, int nTarget, int nSetting, int nOpenFlags) {
    // kInherit matches neither branch: with no action the child keeps our stream.
    if (nSetting >= 0) {
        posix_spawn_file_actions_adddup2(&actions, nSetting, nTarget);
    } else if (nSetting == ChildProcess::kNull) {
        posix_spawn_file_actions_addopen(&actions, nTarget, "/dev/null", nOpenFlags, 0);
    }
}

}  // namespace

bool ChildProcess::Start(const std::vector<std::string>& vecArgs, const Streams& streams) {
    // Must come before the resets below: it needs the old pid and closes the old pipe.
    Stop();
    m_pid = -1;
    m_bReaped = false;
    m_nStatus = kStillRunning;
    m_strOutput.clear();
    m_strError.clear();
    if (vecArgs.empty()) {
        m_strError = "no program to run";
        return false;
    }
    int anPipe[2] = {-1, -1};
    // With O_CLOEXEC the child keeps only the copy that dup2 makes on its standard output; a stray
    // write end in another child would hold back the end of the output.
    if (streams.nStdout == kCapture && pipe2(anPipe, O_CLOEXEC) != 0) {
        m_strError = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    SetStream(actions, STDIN_FILENO, streams.nStdin, O_RDONLY);
    SetStream(actions, STDOUT_FILENO, streams.nStdout == kCapture ? anPipe[1] : streams.nStdout, O_WRONLY);
    if (!streams.strErrorLog.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, streams.strErrorLog.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
    } else if (streams.nStderr == kAsStdout) {
        // File actions run in the order added, so standard output is already in place here and
        // standard error follows it, into the pipe if captured.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else {
        SetStream(actions, STDERR_FILENO, streams.nStderr, O_WRONLY);
    }
    std::vector<char*> vecArgv;
    vecArgv.reserve(vecArgs.size() + 1);
    for (const std::string& strArg : vecArgs) vecArgv.push_back(const_cast<char*>(strArg.c_str()));
    vecArgv.push_back(nullptr);
    // What this process wrote before comes before what the child writes.
    if (streams.nStdout == kInherit) std::fflush(stdout);
    pid_t pid = -1;
    const int nSpawned = posix_spawnp(&pid, vecArgv[0], &actions, nullptr, vecArgv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Our copy of the write end has to go, or read would never report the end.
    if (anPipe[1] >= 0) close(anPipe[1]);
    // posix_spawnp returns the error number itself rather than setting errno.
    if (nSpawned != 0) {
        if (anPipe[0] >= 0) close(anPipe[0]);
        m_strError = "cannot run " + vecArgs[0] + ": " + std::strerror(nSpawned);
        return false;
    }
    m_pid = pid;
    m_nOutputFd = anPipe[0];
    return true;
}

void ChildProcess::Signal(int nSignal) const {
    if (Running()) kill(m_pid, nSignal);
}

int ChildProcess::ReadOutput(int nWaitMs) {
    if (m_nOutputFd < 0) {
        // Without a pipe the sleep keeps Wait's loop from spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(nWaitMs));
        return -1;
    }
    pollfd entry{m_nOutputFd, POLLIN, 0};
    // A closed pipe also counts as ready, so the end is seen by the read below; 0 covers a timeout
    // and a failed poll.
    if (poll(&entry, 1, nWaitMs) <= 0) return 0;
    char buffer[4096];
    const ssize_t nRead = read(m_nOutputFd, buffer, sizeof buffer);
    if (nRead > 0) {
        m_strOutput.append(buffer, static_cast<size_t>(nRead));
        return static_cast<int>(nRead);
    }
    if (nRead < 0 && errno == EINTR) return 0;
    // Every writer has closed its end.
    close(m_nOutputFd);
    m_nOutputFd = -1;
    return -1;
}

bool ChildProcess::Reap() {
    // Once reaped, the pid may belong to another process, so waitpid is not called again.
    if (m_bReaped) return true;
    int nStatus = 0;
    const pid_t nDone = waitpid(m_pid, &nStatus, WNOHANG);
    if (nDone == m_pid) {
        // An exit with 3 gives 3; an end by SIGKILL (9) gives 137.
        m_nStatus = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
    } else if (nDone < 0 && errno != EINTR) {
        m_nStatus = kStillRunning;  // not our child any more: nothing to wait for
    } else {
        return false;
    }
    m_bReaped = true;
    return true;
}

bool ChildProcess::WaitForOutput(const std::string& strText, int nTimeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    // The whole output is searched each time, so text split across two reads is found, as is text
    // that came before this call.
    while (m_strOutput.find(strText) == std::string::npos) {
        if (m_nOutputFd < 0 || Clock::now() >= deadline) return false;
        ReadOutput(MsLeft(deadline));
    }
    return true;
}

int ChildProcess::Wait(int nTimeoutMs) {
    if (m_pid <= 0) return kStillRunning;
    const auto deadline = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (!Reap()) {
        if (Clock::now() >= deadline) return kStillRunning;
        // The pipe is read meanwhile, so that a program that writes much never blocks.
        ReadOutput(5);
    }
    // The program has ended, but its last output may still be in the pipe.
    const auto outputDeadline = Clock::now() + std::chrono::milliseconds(kOutputEndMs);
    while (m_nOutputFd >= 0 && Clock::now() < outputDeadline) ReadOutput(MsLeft(outputDeadline));
    if (m_nOutputFd >= 0) close(m_nOutputFd);
    m_nOutputFd = -1;
    return m_nStatus;
}

int ChildProcess::Stop(int nSignal, int nWaitMs) {
    // Nothing to signal: the pipe is closed unread, and a program that ended earlier gives its
    // status again.
    if (!Running()) {
        if (m_nOutputFd >= 0) close(m_nOutputFd);
        m_nOutputFd = -1;
        return m_bReaped ? m_nStatus : kStillRunning;
    }
    kill(m_pid, nSignal);
    const int nStatus = Wait(nWaitMs);
    // kStillRunning with m_bReaped set means the status could not be had; the pid is no longer
    // ours to kill.
    if (nStatus != kStillRunning || m_bReaped) return nStatus;
    kill(m_pid, SIGKILL);
    return Wait(60000);
}

const std::string& ChildProcess::Output() {
    // Ends both when nothing is waiting (0) and at the end of the pipe (-1).
    while (ReadOutput(0) > 0) {
    }
    return m_strOutput;
}

ProgramResult RunProgram(const std::vector<std::string>& vecArgs, const ChildProcess::Streams& streams,
                         int nTimeoutMs) {
    ProgramResult result;
    ChildProcess child;
    if (!child.Start(vecArgs, streams)) return result;
    const int nStatus = child.Wait(nTimeoutMs);
    if (nStatus != ChildProcess::kStillRunning) result.nExitCode = nStatus;
    // Does something only after a timeout: it kills the program and collects its remaining output,
    // while nExitCode stays -1.
    child.Stop(SIGKILL, 0);
    result.strOutput = child.Output();
    return result;
}
