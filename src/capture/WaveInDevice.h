#pragma once
// One wave-in capture device and its double-buffered recorder: two buffers
// circulate between the device and a recording thread of the device's own,
// which hands every filled buffer to a CaptureSink.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "capture/CaptureSink.h"
#include "platform/ThreadNotices.h"
#include "platform/WaveIn.h"

class WaveInDevice {
public:
    // Copies the device number and capabilities; 16-bit stereo at 44100
    // samples per second in buffers of 22050 bytes until SetFormat.
    WaveInDevice(uint32_t uDeviceID, const platform::WAVEINCAPSA& caps);
    // Stops the device and waits for its recording thread.
    ~WaveInDevice();
    WaveInDevice(const WaveInDevice&) = delete;
    WaveInDevice& operator=(const WaveInDevice&) = delete;

    // The format and buffer capacity of the next start; only while stopped.
    void SetFormat(int32_t nSamplesPerSec, uint32_t nChannels, uint32_t nBitsPerSample, int32_t nBufferBytes);
    // Returns once the device records into pSink, or throws one of the
    // recorder's failure texts (const char*) with the device closed again.
    // Does nothing while the device already records.
    void Start(CaptureSink* pSink);
    // Returns once the device is closed; harmless on a closed device.
    void Stop();

    // Largest buffer capacity a start accepts.
    static constexpr uint32_t kMaxBufferBytes = 16u * 1024 * 1024;

    const uint32_t m_uDeviceID;
    const platform::WAVEINCAPSA m_caps;  // name in m_caps.szPname
    std::atomic<platform::HWAVEIN> m_hWaveIn;
    platform::WAVEFORMATEX m_format;
    platform::WAVEHDR m_hdr1;
    platform::WAVEHDR m_hdr2;
    std::atomic<CaptureSink*> m_pSink;
    std::recursive_mutex m_cs;
    // Recorder states; the values are those m_nState holds.
    enum State : int32_t {
        kStarting = 0,
        kRecording = 1,
        kStopping = 2,  // or stopped
    };
    std::atomic<int32_t> m_nState;     // a State
    std::atomic<uint8_t> m_nReturned;  // buffers handed back while stopping

private:
    void StartLocked(CaptureSink* pSink);
    void StopLocked();
    // Where unwinding an opened device begins; every later stage follows.
    enum class ReleaseStage {
        kUnprepareSecond = 1,  // unprepare m_hdr2
        kUnprepareFirst = 2,   // unprepare m_hdr1
        kClose = 3,            // close the device
        kForget = 4,           // forget the handle and the sink
    };
    void ReleaseDevice(ReleaseStage stage);
    // Waits for the recording threads started so far to end.
    void WaitForRecordThreads();
    // Makes sure the buffer block holds both buffers at the current capacity.
    bool ProvideBufferBlock();
    static void RecordThread(void* pArg);
    // Closes the opened device, handing back a buffer that is still queued.
    // Where the device refuses for good, the recording thread is told to end.
    void CloseDevice(platform::HWAVEIN hWaveIn);

    size_t m_nBlockBytes;                                // size of the block at m_hdr1.lpData
    platform::ThreadId m_recordThread;                   // thread of the latest start
    std::atomic<int32_t> m_nRecordThreads;               // recording threads not yet ended
    std::vector<platform::ThreadId> m_vecRecordThreads;  // started and not yet waited for; under m_cs
};
