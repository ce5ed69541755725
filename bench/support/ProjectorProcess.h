#pragma once
// The projector emulator as a process of its own (velmorin-projector on an
// ephemeral loopback port, acknowledging every chunk), so that the CPU and
// threads of the benchmark's process are the library's alone.
#include <cstdint>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

class ProjectorProcess {
public:
    ProjectorProcess() = default;
    ~ProjectorProcess() { Stop(); }
    ProjectorProcess(const ProjectorProcess&) = delete;
    ProjectorProcess& operator=(const ProjectorProcess&) = delete;

    // Starts it with these extra switches and reads its port: false with Error().
    bool Start(const std::vector<std::string>& vecExtraArgs = {});
    uint16_t Port() const { return m_nPort; }
    const std::string& Error() const { return m_strError; }

    // Ends it (SIGTERM) and reads its summary: the audio bytes it received in all.
    uint64_t Stop();

private:
    ChildProcess m_child;
    int m_nOutput = -1;
    uint16_t m_nPort = 0;
    std::string m_strError;
};
