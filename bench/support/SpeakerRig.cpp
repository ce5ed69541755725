#include "support/SpeakerRig.h"

#include <stdlib.h>
#include <unistd.h>

#include "support/BenchPaths.h"
#include "support/ChildProcess.h"
#include "support/TestPcm.h"

bool SpeakerRig::Start(uint32_t nRate, uint32_t nChannels, double dSeconds) {
    m_strError.clear();
    if (!m_folder.Ok()) {
        m_strError = "cannot create a folder in /tmp";
        return false;
    }
    const std::string strScript = ScriptPath("virtual-speaker.sh");
    const std::string strLog = m_folder.File("speaker-script.log");
    if (m_bRunning && (nRate != m_nRate || nChannels != m_nChannels)) Stop();
    if (!m_bRunning) {
        if (RunToEnd({"bash", strScript, "start", m_folder.Path(), "--rate", std::to_string(nRate), "--channels",
                      std::to_string(nChannels), "--owner-pid", std::to_string(getpid())},
                     strLog) != 0) {
            m_strError = "the PulseAudio virtual speaker did not start (see " + strLog + ")";
            return false;
        }
        m_bRunning = true;
        m_nRate = nRate;
        m_nChannels = nChannels;
    }
    setenv("ALSA_CONFIG_PATH", ConfigPath().c_str(), 1);
    const std::string strSound = m_folder.File("sound.raw");
    if (!WriteFile(strSound, MakeTestPcm(nRate, nChannels, dSeconds))) {
        m_strError = "cannot write " + strSound;
        return false;
    }
    // A new play replaces the one before.
    if (RunToEnd({"bash", strScript, "play", m_folder.Path(), strSound}, strLog) != 0) {
        m_strError = "the speaker could not play (see " + strLog + ")";
        return false;
    }
    return true;
}

void SpeakerRig::Stop() {
    if (!m_bRunning) return;
    m_bRunning = false;
    RunToEnd({"bash", ScriptPath("virtual-speaker.sh"), "stop", m_folder.Path()});
}
