#pragma once
// A capture backend for tests: a scripted device list, generated audio and
// a failure for any chosen call, so that every failure path of the recorder
// can be provoked. Installs itself (as the capture backend and as the source
// of resource faults) for its lifetime.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_winmm/CaptureBackend.h"
#include "platform/ResourceFaults.h"

class ScriptedCaptureBackend : public platform::CaptureBackend, public platform::ResourceFaults {
public:
    enum class Call {
        kOpen,          // OpenStream: waveInOpen fails
        kPrepare,       // waveInPrepareHeader
        kAddBuffer,     // waveInAddBuffer
        kStart,         // waveInStart
        kWorkerThread,  // platform::CreateWorkerThread
        kPages,         // platform::AllocatePages
    };

    struct Device {
        std::string strName;
        bool bCapsFail = false;  // its capabilities cannot be read
    };

    // One device, "Scripted Virtual Mic"; reads deliver 256 bytes every millisecond.
    ScriptedCaptureBackend();
    ~ScriptedCaptureBackend() override;
    ScriptedCaptureBackend(const ScriptedCaptureBackend&) = delete;
    ScriptedCaptureBackend& operator=(const ScriptedCaptureBackend&) = delete;

    void SetDevices(std::vector<Device> vecDevices);
    // The nNth call of that kind from now on fails (1: the next one), once.
    void FailCall(Call call, int nNth = 1);
    // Each read delivers at most nBytes (whole frames) after nDelayMs.
    void SetReads(uint32_t nBytes, uint32_t nDelayMs);
    // Reads follow the clock instead, like a sound server's stream: from its
    // start the device captures frames at the stream's rate and keeps every
    // one until it is read, however long that takes; a read waits until a
    // period of nPeriodMs has come in and returns at most one period, oldest
    // first. Each frame holds its own number + 1 (32-bit little-endian, the
    // frame counter of FramePattern.h for 4-byte frames).
    void SetClockedReads(uint32_t nPeriodMs);
    // The nNth waveInAddBuffer from now on waits until the next reset of its
    // device before it is taken.
    void HoldAddUntilReset(int nNth);
    bool WaitUntilAddHeld(int nTimeoutMs = 10000);

    // Byte nOffset of every stream, counted from its open.
    static char StreamByte(uint64_t nOffset);

    int OpenStreams() const;    // streams open now
    int StreamsOpened() const;  // streams opened so far
    int Enumerations() const;   // GetDeviceCount calls
    // Waits until the reads of SetReads have delivered nBytes in all since
    // this backend was made.
    bool WaitForBytesRead(uint64_t nBytes, int nTimeoutMs = 10000) const;
    // The threads that have read from any stream so far, each once.
    std::vector<std::thread::id> ReaderThreads() const;

    uint32_t GetDeviceCount() override;
    bool GetDeviceName(uint32_t uDevice, std::string& strName) override;
    platform::MMRESULT OpenStream(uint32_t uDevice, const platform::WAVEFORMATEX& format,
                                  std::unique_ptr<platform::CaptureStream>& pStream) override;
    bool FailRequest(platform::ResourceKind kind) override;

    // Shared with the streams, which may briefly outlive a call into them.
    struct State {
        std::mutex lock;
        std::condition_variable cond;
        std::vector<Device> vecDevices;
        std::map<Call, int> mapFailAt;     // call kind -> nth call that fails
        std::map<Call, int> mapCallCount;  // calls since the failure was armed
        uint32_t nReadBytes = 256;
        uint32_t nReadDelayMs = 1;
        uint32_t nClockedPeriodMs = 0;  // 0: reads as SetReads says
        int nHoldAddAt = 0;
        int nAddCount = 0;
        bool bAddHeld = false;
        std::vector<std::thread::id> vecReaders;
        uint64_t nResets = 0;
        uint64_t nBytesRead = 0;  // by the reads of SetReads
        int nOpenStreams = 0;
        int nStreamsOpened = 0;
        int nEnumerations = 0;

        // With mutex held: counts the call and tells whether it must fail.
        bool CountAndCheck(Call call);
    };

private:
    std::shared_ptr<State> m_pState;
};
