#pragma once
// velmorin-projector as a child process, so that the descriptors, threads and
// memory the soak counts in its own process are the library's (and the host's)
// alone. Stopped with SIGTERM by its pid.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class EmulatorProcess {
public:
    EmulatorProcess() = default;
    ~EmulatorProcess() { Stop(); }
    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;

    // The tool: $VELMORIN_PROJECTOR, else the build tree's.
    static std::string DefaultPath();

    // Runs "PATH --port 0 ARGS..." and reads the port it prints.
    bool Start(const std::string& strPath, const std::vector<std::string>& vecArgs, std::string& strError);
    uint16_t Port() const { return m_nPort; }
    // Ends it and returns what it printed (its summary).
    std::string Stop();

private:
    pid_t m_pid = -1;
    int m_nOutput = -1;  // read end of its standard output
    uint16_t m_nPort = 0;
    std::string m_strOutput;
};
