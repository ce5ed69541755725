/*
 * Builds each microphone in two steps: the PCM goes to a raw file in the temporary directory, then
 * a project script gets that file and the shared configuration path. A failed write or a non-zero
 * script exit yields false.
 */
#include "support/AlsaVirtualMic.h"

#include "support/ScriptRunner.h"
#include "support/TestAudio.h"

AlsaVirtualMic::AlsaVirtualMic(const std::string& strPcm, const std::string& strDescription)
    : m_strConfig(m_dir.File("asound.conf")) {
    m_bOk = WriteMic("velmorin_virtual_mic", strPcm, strDescription, false);
    m_pEnv = std::make_unique<ScopedEnv>("ALSA_CONFIG_PATH", m_strConfig);
}

bool AlsaVirtualMic::AddMic(const std::string& strName, const std::string& strPcm, const std::string& strDescription) {
    return WriteMic(strName, strPcm, strDescription, true);
}

bool AlsaVirtualMic::WriteMic(const std::string& strName, const std::string& strPcm, const std::string& strDescription,
                              bool bAppend) {
    // The counter keeps the files apart, mic0.raw then mic1.raw, so adding a microphone leaves the
    // earlier one's audio intact.
    const std::string strRaw = m_dir.File("mic" + std::to_string(m_nFiles++) + ".raw");
    if (!WriteBinaryFile(strRaw, strPcm)) return false;
    std::vector<std::string> vecArgs = {"--name", strName, "--description", strDescription};
    if (bAppend) vecArgs.push_back("--append");
    vecArgs.push_back(strRaw);
    vecArgs.push_back(m_strConfig);
    return RunProjectScript("alsa-virtual-mic.sh", vecArgs).nExitCode == 0;
}
