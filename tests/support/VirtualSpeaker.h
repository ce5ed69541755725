#pragma once
// A private PulseAudio "Virtual Speaker" (os_support/SpeakerDaemon.h), the
// capture devices of this process while the object lives: through ALSA, its
// monitor is the one device velmorin_virtual_speaker ("Velmorin Virtual
// Speaker", selected as the ALSA configuration); through PulseAudio the
// process talks to this server only, whose sources are the sinks' monitors
// ("Monitor of Virtual Speaker" first). Paced in real time and bit-exact.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "os_support/SpeakerDaemon.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"

class VirtualSpeaker {
public:
    enum class Route { kAlsa, kPulse };  // the capture backend of this process

    VirtualSpeaker(uint32_t nSampleRate = 48000, uint32_t nChannels = 2, const std::string& strFormat = "s16le",
                   Route route = Route::kAlsa);
    ~VirtualSpeaker() { Stop(); }
    VirtualSpeaker(const VirtualSpeaker&) = delete;
    VirtualSpeaker& operator=(const VirtualSpeaker&) = delete;

    bool Ok() const { return m_bOk; }
    // Plays raw PCM in the speaker's format into the sink, in real time; with
    // bWait returns once it has been played.
    bool Play(const std::string& strPcm, bool bWait = false);
    // Adds another null sink in the speaker's format, described strDescription;
    // its monitor source is strName + ".monitor".
    bool AddSink(const std::string& strName, const std::string& strDescription);
    void Stop() { m_daemon.Stop(); }
    // Starts the server again after a Stop, in the same folder and format (a
    // sound server killed and restarted).
    bool Restart() { return m_daemon.Start(m_dir.Path(), m_nSampleRate, m_nChannels, m_strFormat); }

    const std::string& Dir() const { return m_dir.Path(); }
    std::string ConfigPath() const { return m_daemon.ConfigPath(); }
    // The server's address for PULSE_SERVER.
    std::string ServerAddress() const { return m_daemon.ServerAddress(); }

private:
    TempDir m_dir;
    SpeakerDaemon m_daemon;
    uint32_t m_nSampleRate;
    uint32_t m_nChannels;
    std::string m_strFormat;
    bool m_bOk = false;
    int m_nPlays = 0;
    std::vector<std::unique_ptr<ScopedEnv>> m_vecEnv;
};
