#pragma once
// The projector emulator as a process of its own (velmorin-projector --quiet
// on an ephemeral loopback port, acknowledging every chunk unless told
// otherwise), so that the CPU, threads, descriptors and memory of the
// measuring process are the library's (and the host's) alone.
#include <cstdint>
#include <string>
#include <vector>

#include "os_support/ChildProcess.h"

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

    // Ends it (SIGTERM) and returns all it printed, its summary last.
    std::string Stop();

private:
    ChildProcess m_child;
    uint16_t m_nPort = 0;
    std::string m_strError;
};

// The audio bytes a summary counts in all ("  totals: N chunks, M bytes, ...").
uint64_t SummaryTotalBytes(const std::string& strSummary);
