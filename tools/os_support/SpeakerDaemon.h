#pragma once
// The private PulseAudio "Virtual Speaker" of scripts/virtual-speaker.sh: a
// daemon of this user with a null sink, its files in a folder of the caller's,
// whose monitor is the ALSA capture device kDeviceName (selected with
// ALSA_CONFIG_PATH=ConfigPath()) and, through PULSE_SERVER=ServerAddress(), a
// PulseAudio source. Paced in real time and bit-exact. The daemon is stopped by
// pid at Stop or destruction, and by the script's watcher should this process
// die first.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class SpeakerDaemon {
public:
    static constexpr const char* kDeviceName = "velmorin_virtual_speaker";

    // strScript: the path of virtual-speaker.sh.
    explicit SpeakerDaemon(std::string strScript) : m_strScript(std::move(strScript)) {}
    ~SpeakerDaemon() { Stop(); }
    SpeakerDaemon(const SpeakerDaemon&) = delete;
    SpeakerDaemon& operator=(const SpeakerDaemon&) = delete;

    // The script's standard error is appended to this file instead of going to ours.
    void SetErrorLog(std::string strPath) { m_strErrorLog = std::move(strPath); }
    // Starts the daemon in strDir (an existing folder) with a sink in this
    // format (a PulseAudio sample format name).
    bool Start(const std::string& strDir, uint32_t nRate, uint32_t nChannels, const std::string& strFormat = "s16le");
    // Plays a file into the sink in real time, replacing what plays: a WAV file
    // as it is, anything else as raw PCM in the sink's format. bWait: returns
    // once it has been played.
    bool Play(const std::string& strFile, bool bWait = false);
    // Adds another null sink in the speaker's format; its monitor source is
    // strName + ".monitor".
    bool AddSink(const std::string& strName, const std::string& strDescription);
    void Stop();

    bool Running() const { return m_bRunning; }
    const std::string& Script() const { return m_strScript; }
    const std::string& Dir() const { return m_strDir; }
    std::string ConfigPath() const { return m_strDir + "/asound.conf"; }
    std::string ServerAddress() const { return "unix:" + m_strDir + "/pulse/native"; }
    std::string ClientConfigPath() const { return m_strDir + "/pulse/client.conf"; }
    std::string DaemonLogPath() const { return m_strDir + "/pulse/daemon.log"; }

private:
    bool RunScript(const std::string& strCommand, const std::vector<std::string>& vecArgs) const;

    std::string m_strScript;
    std::string m_strErrorLog;
    std::string m_strDir;
    bool m_bRunning = false;
};
