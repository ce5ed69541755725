/*
 * Spawns a program with its output and errors joined in one pipe, which a reader thread drains
 * into a string under the mutex. Waiting for text polls that string, and waiting for the exit
 * reaps the process and then joins the reader.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

ChildProcess::ChildProcess(const std::vector<std::string>& vecArgs) {
    int pipeFds[2];
    // Close-on-exec keeps the original pipe ends out of the child; the copies made on 1 and 2 lose
    // that flag and stay open.
    if (vecArgs.empty() || pipe2(pipeFds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    std::vector<char*> argv;
    for (const std::string& strArg : vecArgs) argv.push_back(const_cast<char*>(strArg.c_str()));
    argv.push_back(nullptr);
    // posix_spawn does not search PATH, so the first argument has to be a path to the program.
    const int nSpawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end, the reader would never see the end of the output and
    // joining it would hang.
    close(pipeFds[1]);
    if (nSpawned != 0) {
        m_pid = -1;
        close(pipeFds[0]);
        return;
    }
    m_nPipe = pipeFds[0];
    m_reader = std::thread([this] {
        char buffer[4096];
        for (;;) {
            const ssize_t nRead = read(m_nPipe, buffer, sizeof buffer);
            if (nRead > 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_strOutput.append(buffer, static_cast<size_t>(nRead));
            } else if (nRead == 0 || errno != EINTR) {
                return;  // every writer has closed its end
            }
        }
    });
}

ChildProcess::~ChildProcess() {
    // A child still running is killed and reaped first, which lets the reader finish before its
    // descriptor is closed.
    if (m_pid > 0 && !m_bReaped) {
        kill(m_pid, SIGKILL);
        Wait(10000);
    }
    if (m_reader.joinable()) m_reader.join();
    if (m_nPipe >= 0) close(m_nPipe);
}

void ChildProcess::Signal(int nSignal) const {
    // Once reaped, the process id may belong to another process, so it is no longer signalled.
    if (m_pid > 0 && !m_bReaped) kill(m_pid, nSignal);
}

bool ChildProcess::WaitForOutput(const std::string& strText, int nTimeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    // The whole output is searched each time, so text split between two reads is still found.
    while (Output().find(strText) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int ChildProcess::Wait(int nTimeoutMs) {
    if (m_pid <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (!m_bReaped) {
        int nStatus = 0;
        const pid_t nDone = waitpid(m_pid, &nStatus, WNOHANG);
        if (nDone == m_pid) {
            m_bReaped = true;
            // An exit code of 3 gives 3; death by SIGKILL, signal 9, gives 137.
            m_nStatus = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The output is complete once the process and its children have closed the pipe.
    if (m_reader.joinable()) m_reader.join();
    return m_nStatus;
}

std::string ChildProcess::Output() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strOutput;
}
