#include "support/ScriptRunner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

ScriptResult RunProgram(const std::vector<std::string>& vecArgs) {
    ScriptResult result;
    if (vecArgs.empty()) return result;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    std::vector<char*> argv;
    for (const std::string& strArg : vecArgs) argv.push_back(const_cast<char*>(strArg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int nSpawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (nSpawned != 0) {
        close(pipeFds[0]);
        return result;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t nRead = read(pipeFds[0], buffer, sizeof buffer);
        if (nRead > 0) {
            result.strOutput.append(buffer, static_cast<size_t>(nRead));
        } else if (nRead == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipeFds[0]);
    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    result.nExitCode = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    return result;
}

ScriptResult RunProjectScript(const std::string& strScript, const std::vector<std::string>& vecArgs) {
    std::vector<std::string> vecCommand = {"bash", std::string(VELMORIN_SOURCE_DIR) + "/scripts/" + strScript};
    vecCommand.insert(vecCommand.end(), vecArgs.begin(), vecArgs.end());
    return RunProgram(vecCommand);
}

std::string FirstLine(const std::string& strText) { return strText.substr(0, strText.find('\n')); }
