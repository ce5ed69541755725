/*
 * Keeps a virtual speaker daemon in a temporary folder and plays generated sound into it. Start
 * reuses a running daemon if the format matches, points ALSA at its configuration, writes the
 * sound file and has the daemon play it.
 */
#include "support/SpeakerRig.h"

#include <stdlib.h>

#include <fstream>

#include "support/BenchPaths.h"
#include "support/TestPcm.h"

SpeakerRig::SpeakerRig() : m_daemon(ScriptPath("virtual-speaker.sh")) {
    m_daemon.SetErrorLog(m_folder.File("speaker-script.log"));
}

bool SpeakerRig::Start(uint32_t nRate, uint32_t nChannels, double dSeconds) {
    m_strError.clear();
    if (!m_folder.Ok()) {
        m_strError = "cannot create a folder in /tmp";
        return false;
    }
    const std::string strLog = m_folder.File("speaker-script.log");
    // m_nRate and m_nChannels are set only after a successful start, so they describe the daemon
    // that is running.
    if (m_daemon.Running() && (nRate != m_nRate || nChannels != m_nChannels)) m_daemon.Stop();
    if (!m_daemon.Running()) {
        if (!m_daemon.Start(m_folder.Path(), nRate, nChannels)) {
            m_strError = "the PulseAudio virtual speaker did not start (see " + strLog + ")";
            return false;
        }
        m_nRate = nRate;
        m_nChannels = nChannels;
    }
    // Replaces any earlier value for the whole process. It has to be set before ALSA loads its
    // configuration here.
    setenv("ALSA_CONFIG_PATH", m_daemon.ConfigPath().c_str(), 1);
    const std::string strSound = m_folder.File("sound.raw");
    if (!WriteFile(strSound, MakeTestPcm(nRate, nChannels, dSeconds))) {
        m_strError = "cannot write " + strSound;
        return false;
    }
    // A new play replaces the one before.
    if (!m_daemon.Play(strSound)) {
        m_strError = "the speaker could not play (see " + strLog + ")";
        return false;
    }
    return true;
}

pid_t SpeakerRig::ServerPid() const {
    std::ifstream file(m_daemon.Dir() + "/pulseaudio.pid");
    long nPid = -1;
    // A missing file or one that does not begin with a number gives -1.
    return file >> nPid ? static_cast<pid_t>(nPid) : -1;
}
