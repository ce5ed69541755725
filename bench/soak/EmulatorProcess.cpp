/*
 * Runs the projector tool as a child whose standard output is a pipe read here. Start spawns it
 * and waits for the line that names its port; Stop sends SIGTERM, collects the remaining output
 * and reaps it. Both add to the same output string, so what Stop returns begins with the listening
 * line.
 */
#include "EmulatorProcess.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {
constexpr int kStartTimeoutMs = 5000;
constexpr int kStopTimeoutMs = 10000;  // then it is killed
}

std::string EmulatorProcess::DefaultPath() {
    // A variable that is set but empty counts as unset.
    if (const char* szPath = std::getenv("VELMORIN_PROJECTOR"); szPath && *szPath) return szPath;
    return VELMORIN_PROJECTOR_PATH;
}

bool EmulatorProcess::Start(const std::string& strPath, const std::vector<std::string>& vecArgs, std::string& strError) {
    int fds[2];
    if (pipe(fds) != 0) {
        strError = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    std::vector<std::string> vecArgv = {strPath, "--port", "0"};
    vecArgv.insert(vecArgv.end(), vecArgs.begin(), vecArgs.end());
    std::vector<char*> vecPointers;
    // These pointers refer to the strings in vecArgv, which must stay unchanged until the spawn.
    // The argument array has to end with a null pointer.
    for (std::string& strArg : vecArgv) vecPointers.push_back(&strArg[0]);
    vecPointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const int nSpawn = posix_spawn(&m_pid, strPath.c_str(), &actions, nullptr, vecPointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the write end still open here, reading would never reach end of file after the child
    // exits.
    close(fds[1]);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (nSpawn != 0) {
        close(fds[0]);
        m_pid = -1;
        strError = "cannot run " + strPath + ": " + std::strerror(nSpawn);
        return false;
    }
    m_nOutput = fds[0];

    // "velmorin-projector: listening on 127.0.0.1:PORT"
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    // Ends at the first newline, at end of file or at the deadline; the 100 ms poll lets the
    // deadline be checked while the child is silent.
    while (m_strOutput.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{m_nOutput, POLLIN, 0};
        if (poll(&entry, 1, 100) <= 0) continue;
        char szBuffer[256];
        const ssize_t nRead = read(m_nOutput, szBuffer, sizeof(szBuffer));
        if (nRead <= 0) break;
        m_strOutput.append(szBuffer, static_cast<size_t>(nRead));
    }
    const size_t nColon = m_strOutput.find(':', m_strOutput.find("listening on "));
    const long nPort = nColon == std::string::npos ? 0 : std::strtol(m_strOutput.c_str() + nColon + 1, nullptr, 10);
    if (nPort <= 0 || nPort > 65535) {
        strError = strPath + " did not say where it listens";
        Stop();
        return false;
    }
    m_nPort = static_cast<uint16_t>(nPort);
    return true;
}

std::string EmulatorProcess::Stop() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        // Its summary may be longer than a pipe holds: read to the end first.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopTimeoutMs);
        char szBuffer[4096];
        for (;;) {
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(m_pid, SIGKILL);
                break;
            }
            pollfd entry{m_nOutput, POLLIN, 0};
            if (poll(&entry, 1, 100) <= 0) continue;
            const ssize_t nRead = read(m_nOutput, szBuffer, sizeof(szBuffer));
            if (nRead > 0) {
                m_strOutput.append(szBuffer, static_cast<size_t>(nRead));
            } else if (nRead == 0 || errno != EINTR) {
                break;
            }
        }
        int nStatus = 0;
        while (waitpid(m_pid, &nStatus, 0) < 0 && errno == EINTR) {
        }
        // With the pid and the descriptor both at -1, a later Stop, such as the destructor's, only
        // returns the collected text.
        m_pid = -1;
    }
    if (m_nOutput >= 0) close(m_nOutput);
    m_nOutput = -1;
    return m_strOutput;
}
