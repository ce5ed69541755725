#pragma once
// The paced capture source of the stream benchmarks: a private PulseAudio
// "Virtual Speaker" (scripts/virtual-speaker.sh) in a folder of its own, whose
// monitor is the ALSA capture device velmorin_virtual_speaker, and a player
// that keeps generated audio going into it. Selects the speaker's ALSA
// configuration for this process (ALSA_CONFIG_PATH) while it runs; the
// daemon is stopped by pid at the end, and by the script's watcher should
// this process die first.
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "os_support/SpeakerDaemon.h"
#include "support/TempFolder.h"

class SpeakerRig {
public:
    SpeakerRig();
    SpeakerRig(const SpeakerRig&) = delete;
    SpeakerRig& operator=(const SpeakerRig&) = delete;

    // Starts the daemon in this format (stopping one of another format first)
    // and plays dSeconds of generated 16-bit audio into it. False with Error().
    bool Start(uint32_t nRate, uint32_t nChannels, double dSeconds);
    void Stop() { m_daemon.Stop(); }

    const std::string& Error() const { return m_strError; }
    // The running daemon: its address (for PULSE_SERVER), the speaker's
    // monitor source and the daemon's pid (-1 when unknown).
    std::string ServerAddress() const { return m_daemon.ServerAddress(); }
    static std::string MonitorSource() { return std::string(SpeakerDaemon::kDeviceName) + ".monitor"; }
    pid_t ServerPid() const;

private:
    TempFolder m_folder;
    SpeakerDaemon m_daemon;  // stopped before the folder goes
    uint32_t m_nRate = 0;
    uint32_t m_nChannels = 0;
    std::string m_strError;
};
