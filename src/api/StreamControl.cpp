#include "api/StreamControl.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "api/DeviceChoice.h"
#include "api/StreamState.h"
#include "capture/WaveInDevice.h"
#include "capture/WaveInDeviceList.h"

namespace {

constexpr int32_t kSndRcvTimeoutSeconds = 5;


// Advanced by every stop sequence: a start that sees it move was stopped
// (from another thread, or from a message its connect dispatched).
std::atomic<uint32_t> g_nStopSequences{0};

// Created by the first stop sequence (safely, should two threads get there
// at once), destroyed before the other globals.
std::recursive_mutex& StopLock() {
    static std::recursive_mutex s_stopLock;
    return s_stopLock;
}

}  // namespace

int32_t RunStopSequence() {
    std::lock_guard<std::recursive_mutex> stopGuard(StopLock());
    ++g_nStopSequences;
    g_bStreaming = false;
    // A reconnect, or a start under way, ends its wait for the projector at
    // once and sees the cleared flag; the waits stay interrupted until the
    // next start, so none of them waits for the projector again.
    g_AudioLink.InterruptWaits();
    { std::lock_guard<std::recursive_mutex> reconnectGuard(g_ReconnectLock); }
    // No thread of the stream outlives the stop, so a host may unload the
    // library right after it.
    g_AudioLink.CloseAndJoinThreads();
    if (g_pCurDevice != nullptr) g_pCurDevice->Stop();
    return 0;
}

int32_t RunStartSequence(const char* szAddress, uint32_t nPort, int32_t nSampleRate, int32_t nChannels,
                         int32_t nBitsPerSample, int32_t nBufferBytes) {
    uint32_t nStopsBefore = 0;
    {
        std::lock_guard<std::recursive_mutex> stopGuard(StopLock());
        RunStopSequence();
        g_AudioLink.ResumeWaits();
        nStopsBefore = g_nStopSequences;
    }
    // A stop while this start runs ends it with the result of the step it
    // was in, idle; it has closed the connection and interrupted the waits.
    const auto Stopped = [nStopsBefore] { return g_nStopSequences != nStopsBefore; };

    g_strServerIP = szAddress ? szAddress : "";
    g_wServerPort = static_cast<uint16_t>(nPort & 0xFFFFu);
    g_nSampleRate = nSampleRate;
    g_nChannels = nChannels;
    g_nBitsPerSample = nBitsPerSample;

    g_AudioLink.SetSndRcvTimeout(kSndRcvTimeoutSeconds);
    if (ConnectToProjector() < 0 || Stopped()) {
        RunStopSequence();
        return START_NO_CONNECTION;
    }
    if (AnnounceStream() < 0 || Stopped()) {
        RunStopSequence();
        return START_ANNOUNCE_FAILED;
    }

    // The capture starts under the stop lock: a stop either came before (and
    // this start ends) or waits until the stream runs, and then stops it.
    std::lock_guard<std::recursive_mutex> stopGuard(StopLock());
    if (Stopped()) {
        RunStopSequence();
        return START_ANNOUNCE_FAILED;
    }
    try {
        std::vector<WaveInDevice*>& vecDevices = GetWaveInDevices();
        if (vecDevices.empty()) {
            RunStopSequence();
            return START_NO_DEVICE;
        }
        g_pCurDevice = vecDevices[ChooseCaptureDeviceIndex(vecDevices)];
        g_pCurDevice->SetFormat(nSampleRate, static_cast<uint32_t>(nChannels), static_cast<uint32_t>(nBitsPerSample),
                                nBufferBytes);
        g_bStreaming = true;
        g_pCurDevice->Start(&g_CapturePump);
    } catch (const char*) {
        RunStopSequence();
        return START_DEVICE_FAILED;
    }
    return START_OK;
}
