/*
 * Starts a program with posix_spawnp, redirects its standard streams and reaps it by polling.
 * m_pid is the whole state: positive from a successful Start until WaitForExit has seen the end,
 * and -1 otherwise. Stop builds on WaitForExit, and RunToEnd wraps one complete run.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

extern char** environ;

bool ChildProcess::Start(const std::vector<std::string>& vecArgs, int nStdin, int nStdout,
                         const std::string& strErrorLog) {
    // Ends an earlier child first, so its pid is not lost.
    Stop();
    // The spawn call wants writable char pointers; they point into this copy, which must not
    // change until the call returns.
    std::vector<std::string> vecCopy = vecArgs;
    std::vector<char*> vecArgv;
    for (std::string& strArg : vecCopy) vecArgv.push_back(strArg.data());
    vecArgv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (nStdin >= 0) {
        posix_spawn_file_actions_adddup2(&actions, nStdin, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (nStdout >= 0) {
        posix_spawn_file_actions_adddup2(&actions, nStdout, STDOUT_FILENO);
    } else if (nStdout != kInherit) {
        // kInherit gets no action at all, which leaves the child with this process's output.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (strErrorLog != kInheritLog) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO,
                                         strErrorLog.empty() ? "/dev/null" : strErrorLog.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
    pid_t pid = -1;
    const int nSpawned = posix_spawnp(&pid, vecArgv[0], &actions, nullptr, vecArgv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (nSpawned != 0) return false;
    m_pid = pid;
    return true;
}

bool ChildProcess::WaitForExit(uint32_t nWaitMs, int* pExitCode) {
    if (m_pid <= 0) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nWaitMs);
    for (;;) {
        int nStatus = 0;
        const pid_t nDone = waitpid(m_pid, &nStatus, WNOHANG);
        // A waitpid error also counts as ended, with exit code -1, so the loop cannot wait forever
        // for a child that is already gone.
        if (nDone == m_pid || nDone < 0) {
            if (pExitCode) *pExitCode = nDone == m_pid && WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
            // Once reaped, the pid may be reused by the system, so it must not be signalled again.
            m_pid = -1;
            return true;
        }
        // Tested after waitpid, so a wait of 0 ms still checks once.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int ChildProcess::Stop(int nSignal, uint32_t nWaitMs) {
    if (m_pid <= 0) return -1;
    kill(m_pid, nSignal);
    int nExitCode = -1;
    // A child that handles the signal and exits with 3 gives 3; one killed by it gives -1.
    if (WaitForExit(nWaitMs, &nExitCode)) return nExitCode;
    kill(m_pid, SIGKILL);
    WaitForExit(60000, &nExitCode);
    return -1;
}

int RunToEnd(const std::vector<std::string>& vecArgs, const std::string& strErrorLog, bool bShowOutput,
             uint32_t nWaitMs) {
    ChildProcess child;
    // Puts text still buffered here ahead of the child's output when both share a stream.
    std::fflush(stdout);
    if (!child.Start(vecArgs, -1, bShowOutput ? ChildProcess::kInherit : -1,
                     bShowOutput ? ChildProcess::kInheritLog : strErrorLog)) {
        return -1;
    }
    int nExitCode = -1;
    // On a timeout nExitCode keeps its -1, whatever Stop returns.
    if (!child.WaitForExit(nWaitMs, &nExitCode)) child.Stop();
    return nExitCode;
}
