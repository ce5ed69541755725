#include "api/StreamControl.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "api/CaptureLossLog.h"
#include "api/DeviceChoice.h"
#include "api/DeviceChoiceLog.h"
#include "api/StreamState.h"
#include "capture/CaptureDeviceList.h"
#include "capture/CaptureRequest.h"
#include "platform/ProcessExit.h"
#include "platform/Sockets.h"

namespace {

constexpr int32_t kSndRcvTimeoutSeconds = 5;

// Advanced by every stop sequence: a start that sees it move was stopped
// (from another thread, or from a message its connect dispatched).
std::atomic<uint32_t> g_nStopSequences{0};

// Built before and destroyed after the library's other globals: the stop at
// unload (StreamState.cpp) still takes it.
platform::LibraryGlobal<std::recursive_mutex> g_stopLock VELMORIN_PLATFORM_GLOBAL;

std::recursive_mutex& StopLock() { return g_stopLock.Get(); }

// Set while this thread runs a start sequence: a stop on it then comes from a
// message the start's connect dispatched.
thread_local bool t_bInStartSequence = false;

struct InStartSequence {
    InStartSequence() { t_bInStartSequence = true; }
    ~InStartSequence() { t_bInStartSequence = false; }
};

// Marks the stop for a start under way and for a reconnect: their waits for
// the projector end at once and stay cut short until the next start, and the
// cleared flag keeps a failed send from reconnecting.
void AnnounceStop() {
    ++g_nStopSequences;
    g_bStreaming = false;
    g_AudioLink.InterruptWaits();
}

int32_t StopStream() {
    std::lock_guard<std::recursive_mutex> stopGuard(StopLock());
    AnnounceStop();
    { std::lock_guard<std::recursive_mutex> reconnectGuard(g_ReconnectLock); }
    // No thread of the stream outlives the stop, so a host may unload the
    // library right after it.
    g_AudioLink.CloseAndJoinThreads();
    if (g_pCurSource != nullptr) g_pCurSource->Stop();
    return 0;
}

}  // namespace

int32_t RunStopSequence() {
    // Inside the start's connect (which holds the connect lock) the stop only
    // marks itself: the start then ends at once and runs the stop sequence
    // itself before it returns, and nothing of the stream exists yet to stop.
    // Taking the stop lock here would invert the lock order against a stop
    // on another thread.
    if (t_bInStartSequence) {
        AnnounceStop();
        return 0;
    }
    StopStream();
    g_Status.EndStream();
    return 0;
}

void EndConnectionAtProcessExit() {
    // The projector must not see the stream's connection live on after the
    // process, whatever keeps the socket.
    platform::EndConnectionKeptAfterExit(g_AudioLink.GetSocket());
}

namespace {

int32_t StartSequence(const char* szAddress, uint32_t nPort, int32_t nSampleRate, int32_t nChannels,
                      int32_t nBitsPerSample, int32_t nBufferBytes) {
    uint32_t nStopsBefore = 0;
    {
        std::lock_guard<std::recursive_mutex> stopGuard(StopLock());
        StopStream();
        // Where the log is not opened at load, the first start opens it.
        g_AudioLink.OpenLog();
        g_AudioLink.ResumeWaits();
        nStopsBefore = g_nStopSequences;
        g_AudioLink.ResetSendCounters();
        g_Status.BeginStart(nSampleRate, nChannels, nBitsPerSample, nBufferBytes);
        g_AudioLink.SetErrorObserver(
            [](int32_t nCode, const char* szMessage) { g_Status.RecordError(nCode, szMessage); });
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
        StopStream();
        return START_NO_CONNECTION;
    }
    g_Status.CountConnection();
    if (AnnounceStream() < 0 || Stopped()) {
        StopStream();
        return START_ANNOUNCE_FAILED;
    }

    // The capture starts under the stop lock: a stop either came before (and
    // this start ends) or waits until the stream runs, and then stops it.
    std::lock_guard<std::recursive_mutex> stopGuard(StopLock());
    if (Stopped()) {
        StopStream();
        return START_ANNOUNCE_FAILED;
    }
    const CaptureDeviceListing listing = ListCaptureDevices();
    std::vector<CaptureDeviceInfo> vecDevices;
    vecDevices.reserve(listing.vecDevices.size());
    for (const ListedCaptureDevice& device : listing.vecDevices) vecDevices.push_back(device.info);
    const std::string strSetting = CaptureDeviceSetting();
    const size_t nChoice = ChooseCaptureDevice(vecDevices, strSetting);
    LogDeviceChoice(g_AudioLink.GetLogWriter(), vecDevices, listing.strListingName, listing.strProblem, strSetting,
                    nChoice);
    if (nChoice == kNoCaptureDevice) {
        StopStream();
        return START_NO_DEVICE;
    }
    // A format or buffer the device's fields cannot hold is refused, not cut down.
    CaptureFormat format;
    if (!CaptureRequestFits(nSampleRate, nChannels, nBitsPerSample, nBufferBytes, &format)) {
        StopStream();
        return START_DEVICE_FAILED;
    }
    const ListedCaptureDevice& chosen = listing.vecDevices[nChoice];
    g_pCurSource = chosen.pSource;
    g_Status.SetDevice(chosen.info.strName.c_str());
    g_bStreaming = true;
    InstallCaptureLossLog();
    if (g_pCurSource->Open(chosen.nSourceIndex, format, static_cast<uint32_t>(nBufferBytes)) != nullptr ||
        g_pCurSource->Start(&g_CapturePump) != nullptr) {
        StopStream();
        return START_DEVICE_FAILED;
    }
    return START_OK;
}

}  // namespace

int32_t RunStartSequence(const char* szAddress, uint32_t nPort, int32_t nSampleRate, int32_t nChannels,
                         int32_t nBitsPerSample, int32_t nBufferBytes) {
    const InStartSequence inStart;
    const int32_t nResult = StartSequence(szAddress, nPort, nSampleRate, nChannels, nBitsPerSample, nBufferBytes);
    g_Status.EndStart(nResult);
    return nResult;
}

void ReadStatus(VelmorinStatus& status) { g_Status.Read(status, g_AudioLink); }
