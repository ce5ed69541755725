/*
 * Drives a bash script that gets a command word, a directory and further arguments, and takes exit
 * code 0 as success. Start records the directory and sets m_bRunning from the result; Play,
 * AddSink and Stop run the script only while that flag is set.
 */
#include "os_support/SpeakerDaemon.h"

#include <unistd.h>

#include "os_support/ChildProcess.h"

bool SpeakerDaemon::RunScript(const std::string& strCommand, const std::vector<std::string>& vecArgs) const {
    std::vector<std::string> vecCommand = {"bash", m_strScript, strCommand, m_strDir};
    vecCommand.insert(vecCommand.end(), vecArgs.begin(), vecArgs.end());
    ChildProcess::Streams streams;
    streams.nStdout = ChildProcess::kNull;  // the pids it prints
    streams.strErrorLog = m_strErrorLog;
    return RunProgram(vecCommand, streams).nExitCode == 0;
}

bool SpeakerDaemon::Start(const std::string& strDir, uint32_t nRate, uint32_t nChannels, const std::string& strFormat) {
    // Must come before m_strDir is replaced: RunScript passes m_strDir, so a running daemon is
    // stopped with the directory it was started with.
    Stop();
    m_strDir = strDir;
    m_bRunning = RunScript("start", {"--rate", std::to_string(nRate), "--channels", std::to_string(nChannels),
                                     "--format", strFormat, "--owner-pid", std::to_string(getpid())});
    return m_bRunning;
}

bool SpeakerDaemon::Play(const std::string& strFile, bool bWait) {
    std::vector<std::string> vecArgs = {strFile};
    if (bWait) vecArgs.push_back("--wait");
    return m_bRunning && RunScript("play", vecArgs);
}

bool SpeakerDaemon::AddSink(const std::string& strName, const std::string& strDescription) {
    return m_bRunning && RunScript("sink", {strName, strDescription});
}

void SpeakerDaemon::Stop() {
    if (!m_bRunning) return;
    m_bRunning = false;
    RunScript("stop", {});
}
