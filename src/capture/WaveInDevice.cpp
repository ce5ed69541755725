#include "capture/WaveInDevice.h"

#include <chrono>

#include "platform/Clock.h"
#include "platform/PageMemory.h"
#include "platform/Threads.h"

using platform::HWAVEIN;
using platform::MMSYSERR_NOERROR;
using platform::WAVEHDR;

namespace {

constexpr uint32_t kHeaderBytes = sizeof(WAVEHDR);
// How long a stop waits for both buffers to come back before it goes on.
constexpr std::chrono::milliseconds kStopWait{1500};
constexpr uint32_t kThreadEndWaitMs = 2000;
// Until SetFormat: 16-bit stereo at 44100 samples per second, an eighth of a
// second per buffer.
constexpr int32_t kDefaultRate = 44100;
constexpr uint32_t kDefaultChannels = 2;
constexpr uint32_t kDefaultBits = 16;
constexpr int32_t kDefaultBufferBytes = kDefaultRate * (kDefaultChannels * kDefaultBits / 8) / 8;

}  // namespace

WaveInDevice::WaveInDevice(uint32_t uDeviceID, const platform::WAVEINCAPSA& caps)
    : m_uDeviceID(uDeviceID),
      m_caps(caps),
      m_hWaveIn(nullptr),
      m_format{},
      m_hdr1{},
      m_hdr2{},
      m_pSink(nullptr),
      m_nState(kStopping),
      m_nReturned(0),
      m_nBlockBytes(0),
      m_recordThread(0),
      m_nRecordThreads(0),
      m_nRequeuedWhileStopping(0) {
    SetFormat(kDefaultRate, kDefaultChannels, kDefaultBits, kDefaultBufferBytes);
}

WaveInDevice::~WaveInDevice() {
    Stop();
    // The recording threads end at their notices; none may outlive the object.
    while (m_nRecordThreads.load() > 0) platform::Sleep(1);
    WaitForRecordThreads();
    if (m_hdr1.lpData != nullptr) platform::FreePages(m_hdr1.lpData, m_nBlockBytes);
}

void WaveInDevice::SetFormat(int32_t nSamplesPerSec, uint32_t nChannels, uint32_t nBitsPerSample,
                             int32_t nBufferBytes) {
    m_format.wFormatTag = platform::WAVE_FORMAT_PCM;
    m_format.nChannels = static_cast<uint16_t>(nChannels);
    m_format.nSamplesPerSec = static_cast<uint32_t>(nSamplesPerSec);
    m_format.wBitsPerSample = static_cast<uint16_t>(nBitsPerSample);
    m_format.nBlockAlign = static_cast<uint16_t>(nChannels * (nBitsPerSample / 8));
    m_format.nAvgBytesPerSec = static_cast<uint32_t>(m_format.nBlockAlign) * static_cast<uint32_t>(nSamplesPerSec);
    m_format.cbSize = 0;
    m_hdr1.dwBufferLength = static_cast<uint32_t>(nBufferBytes);
    m_hdr2.dwBufferLength = static_cast<uint32_t>(nBufferBytes);
}

void WaveInDevice::Start(CaptureSink* pSink) {
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    StartLocked(pSink);
}

void WaveInDevice::Stop() {
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    StopLocked();
    WaitForRecordThreads();
}

void WaveInDevice::WaitForRecordThreads() {
    // Each ends at its close or quit notice, within moments of the stop; a
    // host may unload the library once the stop returns.
    std::vector<platform::ThreadId> vecRunning;
    for (platform::ThreadId threadId : m_vecRecordThreads) {
        if (!platform::WaitForWorkerThread(threadId, kThreadEndWaitMs)) vecRunning.push_back(threadId);
    }
    m_vecRecordThreads.swap(vecRunning);
}

void WaveInDevice::StartLocked(CaptureSink* pSink) {
    if (m_hWaveIn.load() != nullptr) return;
    m_pSink = pSink;
    m_nState = kStarting;
    // Counted from here rather than from the open notice, which the thread
    // may see only after a failed second queueing has set the count to 1.
    m_nReturned = 0;

    platform::ThreadId recordThread = 0;
    ++m_nRecordThreads;
    if (!platform::CreateWorkerThread(&WaveInDevice::RecordThread, this, true, &recordThread)) {
        --m_nRecordThreads;
        m_pSink = nullptr;
        throw "Can't create WAVE recording thread.";
    }
    m_recordThread = recordThread;
    m_vecRecordThreads.push_back(recordThread);

    HWAVEIN hWaveIn = nullptr;
    if (platform::waveInOpen(&hWaveIn, m_uDeviceID, &m_format, recordThread, 0, platform::CALLBACK_THREAD) !=
        MMSYSERR_NOERROR) {
        // The thread may look at the state only after the next start has set
        // it again; the quit notice in its own queue ends it either way.
        platform::PostThreadNotice(recordThread, platform::kQuitNotice, 0, 0);
        m_nState = kStopping;
        ReleaseDevice(ReleaseStage::kForget);
        throw "Can't open WaveIN Device.";
    }
    m_hWaveIn = hWaveIn;
    m_nState = kRecording;

    if (!ProvideBufferBlock()) {
        ReleaseDevice(ReleaseStage::kClose);
        throw "Can't allocate memory for WAVE buffer.";
    }
    m_hdr2.lpData = m_hdr1.lpData + m_hdr1.dwBufferLength;

    if (platform::waveInPrepareHeader(hWaveIn, &m_hdr1, kHeaderBytes) != MMSYSERR_NOERROR) {
        ReleaseDevice(ReleaseStage::kClose);
        throw "Error preparing WAVEHDR 1.";
    }
    if (platform::waveInPrepareHeader(hWaveIn, &m_hdr2, kHeaderBytes) != MMSYSERR_NOERROR) {
        ReleaseDevice(ReleaseStage::kUnprepareFirst);
        throw "Error preparing WAVEHDR 2.";
    }
    if (platform::waveInAddBuffer(hWaveIn, &m_hdr1, kHeaderBytes) != MMSYSERR_NOERROR) {
        ReleaseDevice(ReleaseStage::kUnprepareSecond);
        throw "Error queueing WAVEHDR 1.";
    }
    if (platform::waveInAddBuffer(hWaveIn, &m_hdr2, kHeaderBytes) != MMSYSERR_NOERROR) {
        m_nReturned = 1;  // only the first buffer is with the device
        Stop();
        throw "Error queueing WAVEHDR 2.";
    }
    if (platform::waveInStart(hWaveIn) != MMSYSERR_NOERROR) {
        Stop();
        throw "Error starting record.";
    }
}

bool WaveInDevice::ProvideBufferBlock() {
    // A capacity of 0, a negative one (stored as a huge number) or an absurd
    // one gets no block at all.
    const uint32_t nCapacity = m_hdr1.dwBufferLength;
    if (nCapacity == 0 || nCapacity > kMaxBufferBytes) return false;
    const size_t nNeeded = 2 * static_cast<size_t>(nCapacity);
    if (m_hdr1.lpData != nullptr && nNeeded <= m_nBlockBytes) return true;

    // A larger capacity than the block's gets a new block that fits.
    void* pBlock = platform::AllocatePages(nNeeded);
    if (pBlock == nullptr) return false;
    // The old block goes only when no recording thread of an earlier start
    // can still be handing one of its buffers to a sink.
    if (m_hdr1.lpData != nullptr && m_nRecordThreads.load() == 1) platform::FreePages(m_hdr1.lpData, m_nBlockBytes);
    m_hdr1.lpData = static_cast<char*>(pBlock);
    m_nBlockBytes = nNeeded;
    return true;
}

void WaveInDevice::StopLocked() {
    const HWAVEIN hWaveIn = m_hWaveIn.load();
    if (hWaveIn == nullptr) return;
    m_nState = kStopping;
    // The recording thread signals each buffer it takes back, so the stop
    // ends the moment the second one is in. A buffer it queued again just
    // after a reset (it saw the state before the change) is signalled too,
    // and handed back by another reset.
    const auto deadline = std::chrono::steady_clock::now() + kStopWait;
    std::unique_lock<std::mutex> lock(m_stopSignalLock);
    for (;;) {
        const uint32_t nRequeued = m_nRequeuedWhileStopping;
        lock.unlock();
        platform::waveInReset(hWaveIn);
        lock.lock();
        const bool bSignalled = m_stopSignal.wait_until(lock, deadline, [&] {
            return m_nReturned.load() >= 2 || m_nRequeuedWhileStopping != nRequeued;
        });
        if (!bSignalled || m_nReturned.load() >= 2) break;
    }
    lock.unlock();
    ReleaseDevice(ReleaseStage::kUnprepareSecond);
    m_hdr1.dwFlags = 0;
    m_hdr2.dwFlags = 0;
}

void WaveInDevice::ReleaseDevice(ReleaseStage stage) {
    const HWAVEIN hWaveIn = m_hWaveIn.load();
    switch (stage) {
        case ReleaseStage::kUnprepareSecond:
            platform::waveInUnprepareHeader(hWaveIn, &m_hdr2, kHeaderBytes);
            [[fallthrough]];
        case ReleaseStage::kUnprepareFirst:
            platform::waveInUnprepareHeader(hWaveIn, &m_hdr1, kHeaderBytes);
            [[fallthrough]];
        case ReleaseStage::kClose:
            for (;;) {
                const platform::MMRESULT nResult = platform::waveInClose(hWaveIn);
                if (nResult == MMSYSERR_NOERROR) break;
                if (nResult != platform::WAVERR_STILLPLAYING) {
                    // No close notice will come: end the recording thread directly.
                    platform::PostThreadNotice(m_recordThread, platform::kQuitNotice, 0, 0);
                    break;
                }
                // Still refused while a buffer is queued: hand it back and try again.
                platform::waveInReset(hWaveIn);
                platform::Sleep(1);
            }
            [[fallthrough]];
        case ReleaseStage::kForget:
            m_hWaveIn = nullptr;
            m_pSink = nullptr;
            break;
    }
}

void WaveInDevice::SignalStop(bool bRequeued) {
    {
        std::lock_guard<std::mutex> lock(m_stopSignalLock);
        if (bRequeued) ++m_nRequeuedWhileStopping;
    }
    m_stopSignal.notify_all();
}

void WaveInDevice::RecordThread(void* pArg) {
    auto* pDevice = static_cast<WaveInDevice*>(pArg);
    if (pDevice == nullptr) return;
    while (pDevice->m_nState.load() == kStarting) platform::Sleep(1);
    platform::ThreadNotice notice{};
    // A successful open has queued its notice before the state left 0. With
    // none waiting the open failed; with one, a stop may already have begun
    // and its buffers and close notice are still to be handled.
    if (pDevice->m_nState.load() != kStopping || platform::PeekThreadNotice(notice, false)) {
        while (platform::GetThreadNotice(notice) == 1) {
            if (notice.message == platform::MM_WIM_CLOSE) break;
            // The open notice needs nothing (the start has reset the count).
            // A buffer of an opening that is closed by now (a stop that gave
            // up waiting) is neither passed on nor queued into a later one.
            const HWAVEIN hWaveIn = pDevice->m_hWaveIn.load();
            const bool bCurrent = hWaveIn != nullptr && notice.wParam == reinterpret_cast<uintptr_t>(hWaveIn);
            if (notice.message == platform::MM_WIM_DATA && bCurrent && notice.lParam != 0) {
                auto* pHdr = reinterpret_cast<WAVEHDR*>(notice.lParam);
                if (pHdr->dwBytesRecorded != 0) {
                    CaptureSink* pSink = pDevice->m_pSink.load();
                    if (pSink != nullptr) pSink->OnCapturedData(pHdr->lpData, pHdr->dwBytesRecorded);
                }
                if (pDevice->m_nState.load() == kStopping) {
                    ++pDevice->m_nReturned;
                    pDevice->SignalStop(false);
                } else {
                    platform::waveInAddBuffer(pDevice->m_hWaveIn.load(), pHdr, kHeaderBytes);
                    if (pDevice->m_nState.load() == kStopping) pDevice->SignalStop(true);
                }
            }
        }
    }
    // Last touch of the device.
    --pDevice->m_nRecordThreads;
}
