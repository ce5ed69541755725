#include "support/VirtualSpeaker.h"

#include <unistd.h>

#include "support/ScriptRunner.h"
#include "support/TestAudio.h"

VirtualSpeaker::VirtualSpeaker(uint32_t nSampleRate, uint32_t nChannels, const std::string& strFormat, Route route) {
    const ScriptResult started =
        RunProjectScript("virtual-speaker.sh", {"start", m_dir.Path(), "--rate", std::to_string(nSampleRate),
                                                "--channels", std::to_string(nChannels), "--format", strFormat,
                                                "--owner-pid", std::to_string(getpid())});
    m_bRunning = started.nExitCode == 0;
    m_bOk = m_bRunning;
    const bool bPulse = route == Route::Pulse;
    m_vecEnv.push_back(std::make_unique<ScopedEnv>("VELMORIN_CAPTURE_BACKEND", bPulse ? "pulse" : "alsa"));
    m_vecEnv.push_back(std::make_unique<ScopedEnv>("ALSA_CONFIG_PATH", ConfigPath()));
    // The private server, with none of the user's client settings.
    m_vecEnv.push_back(std::make_unique<ScopedEnv>("PULSE_SERVER", ServerAddress()));
    m_vecEnv.push_back(std::make_unique<ScopedEnv>("PULSE_CLIENTCONFIG", m_dir.File("pulse/client.conf")));
}

bool VirtualSpeaker::AddSink(const std::string& strName, const std::string& strDescription) {
    return RunProjectScript("virtual-speaker.sh", {"sink", m_dir.Path(), strName, strDescription}).nExitCode == 0;
}

VirtualSpeaker::~VirtualSpeaker() { Stop(); }

bool VirtualSpeaker::Play(const std::string& strPcm, bool bWait) {
    const std::string strFile = m_dir.File("play" + std::to_string(m_nPlays++) + ".raw");
    if (!WriteBinaryFile(strFile, strPcm)) return false;
    std::vector<std::string> vecArgs = {"play", m_dir.Path(), strFile};
    if (bWait) vecArgs.push_back("--wait");
    return RunProjectScript("virtual-speaker.sh", vecArgs).nExitCode == 0;
}

void VirtualSpeaker::Stop() {
    if (!m_bRunning) return;
    m_bRunning = false;
    RunProjectScript("virtual-speaker.sh", {"stop", m_dir.Path()});
}
