#include "capture/WaveInDevice.h"

#include "platform/Clock.h"
#include "platform/PageMemory.h"
#include "platform/Threads.h"

using platform::HWAVEIN;
using platform::MMSYSERR_NOERROR;
using platform::WAVEHDR;

namespace {

constexpr uint32_t kHeaderBytes = sizeof(WAVEHDR);
// How long a stop waits for the recording thread to hand both buffers to
// the sink and end before it goes on.
constexpr uint32_t kStopWaitMs = 1500;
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
      m_nRecordThreads(0) {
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
    // The reset hands both buffers back as data notices, and the close that
    // follows at once queues its notice behind them: the recording thread
    // passes the partly filled buffers to the sink (while the device closes)
    // and then ends. One wait for its end covers both, instead of a wait for
    // the buffers and another for the end. Handle and sink are forgotten only
    // then, so the handed-back buffers still reach the sink. A buffer that the
    // thread queued again just after the reset (it saw the state before the
    // change) makes the close refuse; the close hands it back by another reset.
    platform::waveInReset(hWaveIn);
    platform::waveInUnprepareHeader(hWaveIn, &m_hdr2, kHeaderBytes);
    platform::waveInUnprepareHeader(hWaveIn, &m_hdr1, kHeaderBytes);
    // Refused for good, the close has posted a quit notice instead, which
    // also ends the thread after the buffers.
    CloseDevice(hWaveIn);
    platform::WaitForWorkerThread(m_recordThread, kStopWaitMs);
    ReleaseDevice(ReleaseStage::kForget);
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
            CloseDevice(hWaveIn);
            [[fallthrough]];
        case ReleaseStage::kForget:
            m_hWaveIn = nullptr;
            m_pSink = nullptr;
            break;
    }
}

void WaveInDevice::CloseDevice(HWAVEIN hWaveIn) {
    for (bool bResetJustNow = false;; bResetJustNow = true) {
        const platform::MMRESULT nResult = platform::waveInClose(hWaveIn);
        if (nResult == MMSYSERR_NOERROR) return;
        if (nResult != platform::WAVERR_STILLPLAYING) {
            // No close notice will come: end the recording thread directly.
            platform::PostThreadNotice(m_recordThread, platform::kQuitNotice, 0, 0);
            return;
        }
        // Refused while a buffer is queued: hand it back and try again, at
        // once after the first reset, then in 1 ms steps while the device
        // still holds one.
        if (bResetJustNow) platform::Sleep(1);
        platform::waveInReset(hWaveIn);
    }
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
                } else {
                    platform::waveInAddBuffer(pDevice->m_hWaveIn.load(), pHdr, kHeaderBytes);
                }
            }
        }
    }
    // Last touch of the device.
    --pDevice->m_nRecordThreads;
}
