/*
 * Stands in for the platform's capture devices and for its resource faults, with failures, read
 * sizes, timing and held calls set by a test. The constructor installs the object in both roles
 * and the destructor takes it out again. Each stream shares the backend's State, whose lock guards
 * the settings and counters and whose condition wakes the waiting calls. Audio leaves through Read
 * alone, either as a byte pattern or as numbered frames paced by a clock; Prepare and Queue only
 * succeed, fail or block.
 */
#include "support/ScriptedCaptureBackend.h"

#include <algorithm>
#include <chrono>
#include <thread>

using platform::MMRESULT;
using platform::MMSYSERR_NOERROR;

namespace {

using Clock = std::chrono::steady_clock;

// A stream keeps its own position, while the settings lie in the shared State and are looked up at
// each read, so a test can change them while the stream runs.
class ScriptedStream : public platform::CaptureStream {
public:
    ScriptedStream(std::shared_ptr<ScriptedCaptureBackend::State> pState, uint32_t nFrameBytes, uint32_t nRate)
        : m_pState(std::move(pState)), m_nFrameBytes(nFrameBytes), m_nRate(nRate) {}

    // Pairs with the increment in OpenStream; the constructor itself counts nothing.
    ~ScriptedStream() override {
        std::lock_guard<std::mutex> lock(m_pState->lock);
        --m_pState->nOpenStreams;
    }

    MMRESULT Start() override {
        std::lock_guard<std::mutex> lock(m_pState->lock);
        // A scripted failure returns before the clock is touched.
        if (m_pState->CountAndCheck(ScriptedCaptureBackend::Call::kStart)) return platform::MMSYSERR_ERROR;
        // Clocked frames go on from the last one read: nothing is captured while halted.
        m_clockStart = Clock::now() - FramesDuration(m_nFramesRead);
        m_bClockRunning = true;
        return MMSYSERR_NOERROR;
    }

    void Halt() override {
        {
            std::lock_guard<std::mutex> lock(m_pState->lock);
            ++m_pState->nResets;
            m_bClockRunning = false;
        }
        m_pState->cond.notify_all();
    }

    // The settings are copied under the lock and the waiting is done without it, so a slow read
    // does not hold up Halt or the test's own calls.
    int32_t Read(char* pData, uint32_t nBytes) override {
        uint32_t nChunk = 0;
        uint32_t nDelayMs = 0;
        uint32_t nPeriodMs = 0;
        {
            std::lock_guard<std::mutex> lock(m_pState->lock);
            std::vector<std::thread::id>& vecReaders = m_pState->vecReaders;
            if (std::find(vecReaders.begin(), vecReaders.end(), std::this_thread::get_id()) == vecReaders.end()) {
                vecReaders.push_back(std::this_thread::get_id());
            }
            nChunk = m_pState->nReadBytes;
            nDelayMs = m_pState->nReadDelayMs;
            nPeriodMs = m_pState->nClockedPeriodMs;
        }
        // Clocked reads leave here, before nBytesRead is raised, so WaitForBytesRead counts
        // pattern reads only.
        if (nPeriodMs > 0) return ReadClocked(pData, nBytes, nPeriodMs);
        if (nDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(nDelayMs));
        if (nChunk > nBytes) nChunk = nBytes;
        // Whole frames only: 1003 bytes with 4-byte frames become 1000, and less than one frame
        // becomes 0.
        nChunk -= nChunk % m_nFrameBytes;
        // The offset is not reset by Halt or Start, so the pattern runs on for the stream's whole
        // life.
        for (uint32_t i = 0; i < nChunk; ++i) pData[i] = ScriptedCaptureBackend::StreamByte(m_nOffset++);
        {
            std::lock_guard<std::mutex> lock(m_pState->lock);
            m_pState->nBytesRead += nChunk;
        }
        m_pState->cond.notify_all();
        return static_cast<int32_t>(nChunk);
    }

    // Clocked reads keep all that was captured, as a sound server's stream does.
    uint32_t ReadyBytes() override {
        uint32_t nPeriodMs = 0;
        {
            std::lock_guard<std::mutex> lock(m_pState->lock);
            if (!m_bClockRunning) return 0;
            nPeriodMs = m_pState->nClockedPeriodMs;
        }
        if (nPeriodMs == 0) return 0;
        const uint64_t nCaptured = CapturedFrames(PeriodFrames(nPeriodMs));
        // At 48000 Hz with 10 ms periods and 4-byte frames, 25 ms after the start 960 frames are
        // in; with 480 of them read, 1920 bytes are ready.
        return nCaptured > m_nFramesRead ? static_cast<uint32_t>((nCaptured - m_nFramesRead) * m_nFrameBytes) : 0;
    }

    MMRESULT Prepare(platform::WAVEHDR&) override {
        std::lock_guard<std::mutex> lock(m_pState->lock);
        return m_pState->CountAndCheck(ScriptedCaptureBackend::Call::kPrepare) ? platform::MMSYSERR_NOMEM
                                                                               : MMSYSERR_NOERROR;
    }

    // The buffer is not kept or filled. An armed hold blocks the chosen call without a time limit
    // until Halt runs; a call that fails by script returns earlier and is not counted towards the
    // hold.
    MMRESULT Queue(platform::WAVEHDR&) override {
        std::unique_lock<std::mutex> lock(m_pState->lock);
        if (m_pState->CountAndCheck(ScriptedCaptureBackend::Call::kAddBuffer)) return platform::MMSYSERR_NOMEM;
        if (m_pState->nHoldAddAt > 0 && ++m_pState->nAddCount == m_pState->nHoldAddAt) {
            m_pState->nHoldAddAt = 0;
            m_pState->bAddHeld = true;
            // Comparing counts means that only a halt after this point ends the hold, not an
            // earlier one. The wait gives up the lock, which Halt needs to raise the count.
            const uint64_t nResetsBefore = m_pState->nResets;
            m_pState->cond.notify_all();
            m_pState->cond.wait(lock, [&] { return m_pState->nResets > nResetsBefore; });
            m_pState->bAddHeld = false;
        }
        return MMSYSERR_NOERROR;
    }

private:
    Clock::duration FramesDuration(uint64_t nFrames) const {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nFrames * 1000000000ull / m_nRate));
    }

    // The device captures whole periods, each in at once as a sound server
    // delivers them; the frames read are the oldest captured.
    uint64_t PeriodFrames(uint32_t nPeriodMs) const {
        // At least one frame, because CapturedFrames divides by this: 500 Hz with 1 ms would
        // otherwise give 0.
        return std::max<uint64_t>(1, static_cast<uint64_t>(m_nRate) * nPeriodMs / 1000);
    }
    // The frames captured since the clock started, in whole periods.
    uint64_t CapturedFrames(uint64_t nPeriodFrames) const {
        const uint64_t nNs = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - m_clockStart).count());
        // The division and multiplication by the period round down: 1200 frames with periods of
        // 480 give 960.
        return nNs * m_nRate / 1000000000ull / nPeriodFrames * nPeriodFrames;
    }

    int32_t ReadClocked(char* pData, uint32_t nBytes, uint32_t nPeriodMs) {
        const uint64_t nPeriodFrames = PeriodFrames(nPeriodMs);
        // One call returns at most one period, however large the buffer is.
        const uint64_t nWanted = std::min<uint64_t>(nBytes / m_nFrameBytes, nPeriodFrames);
        if (nWanted == 0) return 0;
        const auto CapturedFrames = [&] { return this->CapturedFrames(nPeriodFrames); };
        {
            std::lock_guard<std::mutex> lock(m_pState->lock);
            if (!m_bClockRunning) return 0;
        }
        // Sleeps to the end of the period in progress. After a restart with 500 frames read and
        // periods of 480, the captured count rounds down to 480, so the read waits for frame 960
        // and then finds 460 new ones.
        if (CapturedFrames() <= m_nFramesRead) {
            std::this_thread::sleep_until(
                m_clockStart + FramesDuration(m_nFramesRead / nPeriodFrames * nPeriodFrames + nPeriodFrames));
        }
        const uint64_t nCaptured = CapturedFrames();
        const uint64_t nFrames = nCaptured > m_nFramesRead ? std::min(nWanted, nCaptured - m_nFramesRead) : 0;
        for (uint64_t nFrame = 0; nFrame < nFrames; ++nFrame) {
            // Frames are numbered from 1, low byte first, as in FramePattern.h: frame index 299
            // holds 300, the bytes 2C 01 00 00. Frames wider than 4 bytes repeat the number.
            const uint32_t nValue = static_cast<uint32_t>(m_nFramesRead + nFrame + 1);
            char* pFrame = pData + nFrame * m_nFrameBytes;
            for (uint32_t i = 0; i < m_nFrameBytes; ++i) pFrame[i] = static_cast<char>(nValue >> (8 * (i % 4)));
        }
        m_nFramesRead += nFrames;
        return static_cast<int32_t>(nFrames * m_nFrameBytes);
    }

    // Shared ownership keeps the State alive for a stream that outlasts the backend object.
    std::shared_ptr<ScriptedCaptureBackend::State> m_pState;
    const uint32_t m_nFrameBytes;
    const uint32_t m_nRate;
    uint64_t m_nOffset = 0;
    // Clocked reads; the clock runs from a start to the next halt (under the state's lock).
    Clock::time_point m_clockStart;
    bool m_bClockRunning = false;
    uint64_t m_nFramesRead = 0;
};

}  // namespace

// The caller holds the lock. Calls are counted only while a failure is armed, and it fires once:
// armed with 2, the first call passes, the second fails and disarms it, and the third passes.
bool ScriptedCaptureBackend::State::CountAndCheck(Call call) {
    auto it = mapFailAt.find(call);
    if (it == mapFailAt.end()) return false;
    if (++mapCallCount[call] != it->second) return false;
    mapFailAt.erase(it);
    return true;
}

ScriptedCaptureBackend::ScriptedCaptureBackend() : m_pState(std::make_shared<State>()) {
    m_pState->vecDevices.push_back(Device{"Scripted Virtual Mic", false});
    // Installed only once the State and its default device exist, since the platform may call in
    // from here on.
    platform::SetCaptureBackend(this);
    platform::SetResourceFaults(this);
}

ScriptedCaptureBackend::~ScriptedCaptureBackend() {
    platform::SetResourceFaults(nullptr);
    // Clears the backend instead of restoring an earlier one, so these objects must not overlap in
    // time.
    platform::SetCaptureBackend(nullptr);
}

char ScriptedCaptureBackend::StreamByte(uint64_t nOffset) {
    // Period 251 (prime): lost, repeated or reordered stretches show.
    return static_cast<char>((nOffset % 251) ^ ((nOffset / 251) & 0xFF));
}

void ScriptedCaptureBackend::SetDevices(std::vector<Device> vecDevices) {
    std::lock_guard<std::mutex> lock(m_pState->lock);
    m_pState->vecDevices = std::move(vecDevices);
}

// Counting starts afresh here, so nNth means the nth call from now, with 1 for the next one.
// Arming the same call again replaces the earlier setting.
void ScriptedCaptureBackend::FailCall(Call call, int nNth) {
    std::lock_guard<std::mutex> lock(m_pState->lock);
    m_pState->mapFailAt[call] = nNth;
    m_pState->mapCallCount[call] = 0;
}

void ScriptedCaptureBackend::SetReads(uint32_t nBytes, uint32_t nDelayMs) {
    std::lock_guard<std::mutex> lock(m_pState->lock);
    m_pState->nReadBytes = nBytes;
    m_pState->nReadDelayMs = nDelayMs;
}

// A period above 0 overrides SetReads; 0 goes back to pattern reads.
void ScriptedCaptureBackend::SetClockedReads(uint32_t nPeriodMs) {
    std::lock_guard<std::mutex> lock(m_pState->lock);
    m_pState->nClockedPeriodMs = nPeriodMs;
}

void ScriptedCaptureBackend::HoldAddUntilReset(int nNth) {
    std::lock_guard<std::mutex> lock(m_pState->lock);
    m_pState->nHoldAddAt = nNth;
    m_pState->nAddCount = 0;
}

bool ScriptedCaptureBackend::WaitUntilAddHeld(int nTimeoutMs) {
    std::unique_lock<std::mutex> lock(m_pState->lock);
    // True only while a Queue call is blocked; once Halt has let it go, the flag drops again.
    return m_pState->cond.wait_for(lock, std::chrono::milliseconds(nTimeoutMs), [&] { return m_pState->bAddHeld; });
}

int ScriptedCaptureBackend::OpenStreams() const {
    std::lock_guard<std::mutex> lock(m_pState->lock);
    return m_pState->nOpenStreams;
}

bool ScriptedCaptureBackend::WaitForBytesRead(uint64_t nBytes, int nTimeoutMs) const {
    std::unique_lock<std::mutex> lock(m_pState->lock);
    return m_pState->cond.wait_for(lock, std::chrono::milliseconds(nTimeoutMs),
                                   [&] { return m_pState->nBytesRead >= nBytes; });
}

std::vector<std::thread::id> ScriptedCaptureBackend::ReaderThreads() const {
    std::lock_guard<std::mutex> lock(m_pState->lock);
    return m_pState->vecReaders;
}

int ScriptedCaptureBackend::StreamsOpened() const {
    std::lock_guard<std::mutex> lock(m_pState->lock);
    return m_pState->nStreamsOpened;
}

int ScriptedCaptureBackend::Enumerations() const {
    std::lock_guard<std::mutex> lock(m_pState->lock);
    return m_pState->nEnumerations;
}

uint32_t ScriptedCaptureBackend::GetDeviceCount() {
    std::lock_guard<std::mutex> lock(m_pState->lock);
    ++m_pState->nEnumerations;
    return static_cast<uint32_t>(m_pState->vecDevices.size());
}

bool ScriptedCaptureBackend::GetDeviceName(uint32_t uDevice, std::string& strName) {
    std::lock_guard<std::mutex> lock(m_pState->lock);
    // A device with bCapsFail still counts in GetDeviceCount, but its name cannot be had and
    // strName stays as it was.
    if (uDevice >= m_pState->vecDevices.size() || m_pState->vecDevices[uDevice].bCapsFail) return false;
    strName = m_pState->vecDevices[uDevice].strName;
    return true;
}

MMRESULT ScriptedCaptureBackend::OpenStream(uint32_t uDevice, const platform::WAVEFORMATEX& format,
                                            std::unique_ptr<platform::CaptureStream>& pStream) {
    std::lock_guard<std::mutex> lock(m_pState->lock);
    // Checked before the scripted failure, so a bad device number does not use up a counted open.
    if (uDevice >= m_pState->vecDevices.size()) return platform::MMSYSERR_BADDEVICEID;
    if (m_pState->CountAndCheck(Call::kOpen)) return platform::MMSYSERR_ALLOCATED;
    pStream.reset(new ScriptedStream(m_pState, format.nBlockAlign, format.nSamplesPerSec));
    ++m_pState->nOpenStreams;
    ++m_pState->nStreamsOpened;
    return MMSYSERR_NOERROR;
}

bool ScriptedCaptureBackend::FailRequest(platform::ResourceKind kind) {
    std::lock_guard<std::mutex> lock(m_pState->lock);
    // Any kind other than a worker thread counts as a kPages call.
    return m_pState->CountAndCheck(kind == platform::ResourceKind::kWorkerThread ? Call::kWorkerThread : Call::kPages);
}
