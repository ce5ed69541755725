#include "support/ScriptedCaptureBackend.h"

#include <chrono>
#include <thread>

using platform::MMRESULT;
using platform::MMSYSERR_NOERROR;

namespace {

class ScriptedStream : public platform::CaptureStream {
public:
    ScriptedStream(std::shared_ptr<ScriptedCaptureBackend::State> pState, uint32_t nFrameBytes)
        : m_pState(std::move(pState)), m_nFrameBytes(nFrameBytes) {}

    ~ScriptedStream() override {
        std::lock_guard<std::mutex> lock(m_pState->mutex);
        --m_pState->nOpenStreams;
    }

    MMRESULT Start() override {
        std::lock_guard<std::mutex> lock(m_pState->mutex);
        return m_pState->CountAndCheck(ScriptedCaptureBackend::Call::kStart) ? platform::MMSYSERR_ERROR
                                                                              : MMSYSERR_NOERROR;
    }

    void Halt() override {
        {
            std::lock_guard<std::mutex> lock(m_pState->mutex);
            ++m_pState->nResets;
        }
        m_pState->cond.notify_all();
    }

    int32_t Read(char* pData, uint32_t nBytes) override {
        uint32_t nChunk = 0;
        uint32_t nDelayMs = 0;
        {
            std::lock_guard<std::mutex> lock(m_pState->mutex);
            nChunk = m_pState->nReadBytes;
            nDelayMs = m_pState->nReadDelayMs;
        }
        if (nDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(nDelayMs));
        if (nChunk > nBytes) nChunk = nBytes;
        nChunk -= nChunk % m_nFrameBytes;
        for (uint32_t i = 0; i < nChunk; ++i) pData[i] = ScriptedCaptureBackend::StreamByte(m_nOffset++);
        return static_cast<int32_t>(nChunk);
    }

    MMRESULT Prepare(platform::WAVEHDR&) override {
        std::lock_guard<std::mutex> lock(m_pState->mutex);
        return m_pState->CountAndCheck(ScriptedCaptureBackend::Call::kPrepare) ? platform::MMSYSERR_NOMEM
                                                                                : MMSYSERR_NOERROR;
    }

    MMRESULT Queue(platform::WAVEHDR&) override {
        std::unique_lock<std::mutex> lock(m_pState->mutex);
        if (m_pState->CountAndCheck(ScriptedCaptureBackend::Call::kAddBuffer)) return platform::MMSYSERR_NOMEM;
        if (m_pState->nHoldAddAt > 0 && ++m_pState->nAddCount == m_pState->nHoldAddAt) {
            m_pState->nHoldAddAt = 0;
            m_pState->bAddHeld = true;
            const uint64_t nResetsBefore = m_pState->nResets;
            m_pState->cond.notify_all();
            m_pState->cond.wait(lock, [&] { return m_pState->nResets > nResetsBefore; });
            m_pState->bAddHeld = false;
        }
        return MMSYSERR_NOERROR;
    }

private:
    std::shared_ptr<ScriptedCaptureBackend::State> m_pState;
    const uint32_t m_nFrameBytes;
    uint64_t m_nOffset = 0;
};

}  // namespace

bool ScriptedCaptureBackend::State::CountAndCheck(Call call) {
    auto it = mapFailAt.find(call);
    if (it == mapFailAt.end()) return false;
    if (++mapCallCount[call] != it->second) return false;
    mapFailAt.erase(it);
    return true;
}

ScriptedCaptureBackend::ScriptedCaptureBackend() : m_pState(std::make_shared<State>()) {
    m_pState->vecDevices.push_back(Device{"Scripted Virtual Mic", false});
    platform::SetCaptureBackend(this);
    platform::SetResourceFaults(this);
}

ScriptedCaptureBackend::~ScriptedCaptureBackend() {
    platform::SetResourceFaults(nullptr);
    platform::SetCaptureBackend(nullptr);
}

char ScriptedCaptureBackend::StreamByte(uint64_t nOffset) {
    // Period 251 (prime): lost, repeated or reordered stretches show.
    return static_cast<char>((nOffset % 251) ^ ((nOffset / 251) & 0xFF));
}

void ScriptedCaptureBackend::SetDevices(std::vector<Device> vecDevices) {
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    m_pState->vecDevices = std::move(vecDevices);
}

void ScriptedCaptureBackend::FailCall(Call call, int nNth) {
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    m_pState->mapFailAt[call] = nNth;
    m_pState->mapCallCount[call] = 0;
}

void ScriptedCaptureBackend::SetReads(uint32_t nBytes, uint32_t nDelayMs) {
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    m_pState->nReadBytes = nBytes;
    m_pState->nReadDelayMs = nDelayMs;
}

void ScriptedCaptureBackend::HoldAddUntilReset(int nNth) {
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    m_pState->nHoldAddAt = nNth;
    m_pState->nAddCount = 0;
}

bool ScriptedCaptureBackend::WaitUntilAddHeld(int nTimeoutMs) {
    std::unique_lock<std::mutex> lock(m_pState->mutex);
    return m_pState->cond.wait_for(lock, std::chrono::milliseconds(nTimeoutMs), [&] { return m_pState->bAddHeld; });
}

int ScriptedCaptureBackend::OpenStreams() const {
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    return m_pState->nOpenStreams;
}

int ScriptedCaptureBackend::StreamsOpened() const {
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    return m_pState->nStreamsOpened;
}

int ScriptedCaptureBackend::Enumerations() const {
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    return m_pState->nEnumerations;
}

uint32_t ScriptedCaptureBackend::GetDeviceCount() {
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    ++m_pState->nEnumerations;
    return static_cast<uint32_t>(m_pState->vecDevices.size());
}

bool ScriptedCaptureBackend::GetDeviceName(uint32_t uDevice, std::string& strName) {
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    if (uDevice >= m_pState->vecDevices.size() || m_pState->vecDevices[uDevice].bCapsFail) return false;
    strName = m_pState->vecDevices[uDevice].strName;
    return true;
}

MMRESULT ScriptedCaptureBackend::OpenStream(uint32_t uDevice, const platform::WAVEFORMATEX& format,
                                            std::unique_ptr<platform::CaptureStream>& pStream) {
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    if (uDevice >= m_pState->vecDevices.size()) return platform::MMSYSERR_BADDEVICEID;
    if (m_pState->CountAndCheck(Call::kOpen)) return platform::MMSYSERR_ALLOCATED;
    pStream.reset(new ScriptedStream(m_pState, format.nBlockAlign));
    ++m_pState->nOpenStreams;
    ++m_pState->nStreamsOpened;
    return MMSYSERR_NOERROR;
}

bool ScriptedCaptureBackend::FailRequest(platform::ResourceKind kind) {
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    return m_pState->CountAndCheck(kind == platform::ResourceKind::kWorkerThread ? Call::kWorkerThread : Call::kPages);
}
