#include "support/VirtualSpeaker.h"

#include "support/ScriptRunner.h"
#include "support/TestAudio.h"

VirtualSpeaker::VirtualSpeaker(uint32_t nSampleRate, uint32_t nChannels, const std::string& strFormat, Route route)
    : m_daemon(ProjectScript("virtual-speaker.sh")),
      m_nSampleRate(nSampleRate),
      m_nChannels(nChannels),
      m_strFormat(strFormat) {
    m_bOk = m_daemon.Start(m_dir.Path(), nSampleRate, nChannels, strFormat);
    const bool bPulse = route == Route::kPulse;
    m_vecEnv.push_back(std::make_unique<ScopedEnv>("VELMORIN_CAPTURE_BACKEND", bPulse ? "pulse" : "alsa"));
    m_vecEnv.push_back(std::make_unique<ScopedEnv>("ALSA_CONFIG_PATH", m_daemon.ConfigPath()));
    // The private server, with none of the user's client settings.
    m_vecEnv.push_back(std::make_unique<ScopedEnv>("PULSE_SERVER", m_daemon.ServerAddress()));
    m_vecEnv.push_back(std::make_unique<ScopedEnv>("PULSE_CLIENTCONFIG", m_daemon.ClientConfigPath()));
}

bool VirtualSpeaker::AddSink(const std::string& strName, const std::string& strDescription) {
    return m_daemon.AddSink(strName, strDescription);
}

bool VirtualSpeaker::Play(const std::string& strPcm, bool bWait) {
    // Each call gets its own file, play0.raw, then play1.raw, so a later call does not overwrite
    // one still being played.
    const std::string strFile = m_dir.File("play" + std::to_string(m_nPlays++) + ".raw");
    return WriteBinaryFile(strFile, strPcm) && m_daemon.Play(strFile, bWait);
}
