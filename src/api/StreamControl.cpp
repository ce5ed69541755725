#include "api/StreamControl.h"

#include <memory>
#include <mutex>
#include <vector>

#include "api/CaptureLossLog.h"
#include "api/DeviceChoice.h"
#include "api/DeviceChoiceLog.h"
#include "api/StreamState.h"
#include "capture/WaveInDevice.h"
#include "capture/WaveInDeviceList.h"

namespace {

constexpr int32_t kSndRcvTimeoutSeconds = 5;

// Created by the first stop sequence.
std::unique_ptr<std::recursive_mutex> g_pStopLock;

}  // namespace

int32_t RunStopSequence() {
    if (!g_pStopLock) g_pStopLock = std::make_unique<std::recursive_mutex>();
    std::lock_guard<std::recursive_mutex> stopGuard(*g_pStopLock);
    g_bStreaming = false;
    // A reconnect or a send under way ends within a wait slice instead of
    // waiting for the projector; then it sees the cleared flag.
    g_AudioLink.InterruptWaits();
    { std::lock_guard<std::recursive_mutex> reconnectGuard(g_ReconnectLock); }
    // No thread of the stream outlives the stop, so a host may unload the
    // library right after it.
    g_AudioLink.CloseAndJoinThreads();
    g_AudioLink.ResumeWaits();
    if (g_pCurDevice != nullptr) g_pCurDevice->Stop();
    return 0;
}

int32_t RunStartSequence(const char* szAddress, uint32_t nPort, int32_t nSampleRate, int32_t nChannels,
                         int32_t nBitsPerSample, int32_t nBufferBytes) {
    RunStopSequence();

    g_strServerIP = szAddress ? szAddress : "";
    g_wServerPort = static_cast<uint16_t>(nPort & 0xFFFFu);
    g_nSampleRate = nSampleRate;
    g_nChannels = nChannels;
    g_nBitsPerSample = nBitsPerSample;

    g_AudioLink.SetSndRcvTimeout(kSndRcvTimeoutSeconds);
    if (ConnectToProjector() < 0) {
        RunStopSequence();
        return START_NO_CONNECTION;
    }
    if (AnnounceStream() < 0) {
        RunStopSequence();
        return START_ANNOUNCE_FAILED;
    }

    try {
        std::vector<WaveInDevice*>& vecDevices = GetWaveInDevices();
        const std::string strSetting = CaptureDeviceSetting();
        const size_t nChoice = ChooseCaptureDevice(vecDevices, strSetting);
        LogDeviceChoice(g_AudioLink.GetLogWriter(), vecDevices, strSetting, nChoice);
        if (nChoice == kNoCaptureDevice) {
            RunStopSequence();
            return START_NO_DEVICE;
        }
        g_pCurDevice = vecDevices[nChoice];
        g_pCurDevice->SetFormat(nSampleRate, static_cast<uint32_t>(nChannels), static_cast<uint32_t>(nBitsPerSample),
                                nBufferBytes);
        g_bStreaming = true;
        InstallCaptureLossLog();
        g_pCurDevice->Start(&g_CapturePump);
    } catch (const char*) {
        RunStopSequence();
        return START_DEVICE_FAILED;
    }
    return START_OK;
}
