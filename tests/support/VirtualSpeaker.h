#pragma once
// A private PulseAudio "Virtual Speaker" (scripts/virtual-speaker.sh) whose
// monitor is the ALSA capture device velmorin_virtual_speaker, selected as
// this process's ALSA configuration while the object lives. Paced in real
// time and bit-exact. The daemon is stopped by pid at destruction, and by the
// script's watcher should this process die first.
#include <cstdint>
#include <memory>
#include <string>

#include "support/LogCapture.h"
#include "support/ScopedEnv.h"

class VirtualSpeaker {
public:
    VirtualSpeaker(uint32_t nSampleRate = 48000, uint32_t nChannels = 2, const std::string& strFormat = "s16le");
    ~VirtualSpeaker();
    VirtualSpeaker(const VirtualSpeaker&) = delete;
    VirtualSpeaker& operator=(const VirtualSpeaker&) = delete;

    bool Ok() const { return m_bOk; }
    // Plays raw PCM in the speaker's format into the sink, in real time; with
    // bWait returns once it has been played.
    bool Play(const std::string& strPcm, bool bWait = false);
    void Stop();

    const std::string& Dir() const { return m_dir.Path(); }
    std::string ConfigPath() const { return m_dir.File("asound.conf"); }

private:
    TempDir m_dir;
    bool m_bOk = false;
    bool m_bRunning = false;
    int m_nPlays = 0;
    std::unique_ptr<ScopedEnv> m_pEnv;
};
