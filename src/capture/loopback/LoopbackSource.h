#pragma once
// The capture source of what the PC plays: the default render endpoint's
// loopback, listed as one device, "Loopback of <endpoint name>". Its
// recording thread converts packets to the stream's format, fills buffers
// and hands them to the sink; while the system delivers no packets it fills
// in silence at the stream's pace, so a buffer still goes out every period.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/CaptureSource.h"
#include "platform/LoopbackCapture.h"
#include "platform/ThreadNotices.h"

class LoopbackSource final : public CaptureSource {
public:
    // The system's endpoint and loopback; a test hands in scripted ones.
    using NameLookup = bool (*)(std::string& strName);
    using Opener = std::unique_ptr<platform::LoopbackClient> (*)(const platform::LoopbackFormat& wanted,
                                                                 uint32_t nBufferMs, const char*& szFailure);
    explicit LoopbackSource(uint32_t nDeviceIndex, NameLookup pLookup = &platform::DefaultRenderEndpointName,
                            Opener pOpener = &platform::OpenDefaultLoopback);
    ~LoopbackSource() override;
    LoopbackSource(const LoopbackSource&) = delete;
    LoopbackSource& operator=(const LoopbackSource&) = delete;

    // The one device while there is a default render endpoint, else none.
    std::vector<CaptureDeviceInfo> ListDevices() override;
    std::string ListingName() override { return "loopback"; }
    CaptureFailure Open(uint32_t nIndex, const CaptureFormat& format, uint32_t nBufferBytes) override;
    CaptureFailure Start(CaptureSink* pSink) override;
    void Stop() override;

    // How far the packets may fall behind the clock before silence fills in:
    // ten of the system's 10 ms packets, so a stalled system on a busy PC
    // gets no silence put into its sound, while a projector still never
    // waits much longer than one period once nothing plays.
    static constexpr uint32_t kLagMs = 100;
    // How long the recording thread waits for packets at most between looks.
    static constexpr uint32_t kWaitMs = 10;
    // How long a stop waits for the recording thread to end.
    static constexpr uint32_t kThreadEndWaitMs = 5000;

private:
    static void RecordThreadMain(void* pArg);
    void RecordThread();
    // Opens and starts the loopback on the recording thread; nullptr when it runs.
    CaptureFailure OpenOnThread(std::unique_ptr<platform::LoopbackClient>& pClient);
    void Append(const uint8_t* pFrames, uint32_t nBytes);
    void AppendSilence(uint64_t nFrames);
    void ReportStarted(CaptureFailure failure);

    const uint32_t m_nDeviceIndex;
    const NameLookup m_pLookup;
    const Opener m_pOpener;
    CaptureFormat m_format;
    uint32_t m_nBufferBytes = 0;
    bool m_bOpened = false;

    CaptureSink* m_pSink = nullptr;
    std::vector<uint8_t> m_vecBuffer;  // the buffer being filled; its size is the fill level
    std::vector<uint8_t> m_vecConverted;
    std::vector<uint8_t> m_vecSilence;
    // The recording thread holds the module while it runs, so an unload
    // meanwhile never pulls its code away.
    platform::ThreadId m_recordThread = 0;
    bool m_bThreadStarted = false;
    std::atomic<bool> m_bStopping{false};
    std::mutex m_startLock;
    std::condition_variable m_started;
    bool m_bStartReported = false;
    CaptureFailure m_startFailure = nullptr;
};
