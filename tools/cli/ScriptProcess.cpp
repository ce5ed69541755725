/*
 * Runs a helper script with bash as a child process and gathers its standard output through a
 * pipe. RunScript builds the arguments on the folder from ScriptsDir, spawns, reads to the end and
 * only then waits for the exit status.
 */
#include "ScriptProcess.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "ExecutableDir.h"

extern char** environ;

std::string ScriptsDir() {
    if (const char* szDir = std::getenv("VELMORIN_SCRIPTS"); szDir && *szDir) return szDir;
    const std::string strExeDir = ExecutableDir();
    const std::string strInstalled = ExistingBeside(strExeDir, VELMORIN_INSTALLED_SCRIPTS_DIR);
    return strInstalled.empty() ? ExistingBeside(strExeDir, "scripts") : strInstalled;
}

int RunScript(const std::string& strScript, const std::vector<std::string>& vecArgs, std::string& strOutput) {
    strOutput.clear();
    int fds[2];
    if (pipe(fds) != 0) return -1;
    std::vector<std::string> vecArgv{"bash", ScriptsDir() + "/" + strScript};
    vecArgv.insert(vecArgv.end(), vecArgs.begin(), vecArgs.end());
    std::vector<char*> vecPointers;
    // The pointers lead into vecArgv's strings, so vecArgv must not change from here until the
    // spawn.
    for (std::string& strArg : vecArgv) vecPointers.push_back(&strArg[0]);
    vecPointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    pid_t pid = 0;
    const int nSpawn = posix_spawnp(&pid, "bash", &actions, nullptr, vecPointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process holds a write end, read would never report the end of the output.
    close(fds[1]);
    if (nSpawn != 0) {
        close(fds[0]);
        return -1;
    }
    char buffer[4096];
    // Reading comes before waitpid because a child that fills the pipe blocks until someone
    // empties it.
    for (;;) {
        const ssize_t nRead = read(fds[0], buffer, sizeof buffer);
        if (nRead > 0) {
            strOutput.append(buffer, static_cast<size_t>(nRead));
        } else if (nRead == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    // A script ended by a signal gives -1 as well.
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}
