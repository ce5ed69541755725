#pragma once
// ALSA virtual microphones over raw PCM files (scripts/alsa-virtual-mic.sh),
// selected as this process's ALSA configuration, with the ALSA capture backend
// (VELMORIN_CAPTURE_BACKEND=alsa, so a running sound server does not take
// over), while the object lives. Create it before anything in the process uses
// ALSA's device list.
#include <memory>
#include <string>

#include "support/LogCapture.h"
#include "support/ScopedEnv.h"

class AlsaVirtualMic {
public:
    // The microphone velmorin_virtual_mic yields strPcm exactly.
    explicit AlsaVirtualMic(const std::string& strPcm, const std::string& strDescription = "Velmorin Virtual Mic");
    // Adds another microphone to the same configuration.
    bool AddMic(const std::string& strName, const std::string& strPcm, const std::string& strDescription);

    bool Ok() const { return m_bOk; }
    const std::string& ConfigPath() const { return m_strConfig; }

private:
    bool WriteMic(const std::string& strName, const std::string& strPcm, const std::string& strDescription,
                  bool bAppend);

    TempDir m_dir;
    std::string m_strConfig;
    int m_nFiles = 0;
    bool m_bOk = false;
    std::unique_ptr<ScopedEnv> m_pEnv;
    ScopedEnv m_backend{"VELMORIN_CAPTURE_BACKEND", "alsa"};
};
