#include "platform/posix/WaveInDriver.h"

#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

namespace platform {

namespace {

// A header may be added only while prepared and not already queued.
MMRESULT CheckQueueable(const WAVEHDR& hdr) {
    if ((hdr.dwFlags & WHDR_PREPARED) == 0) return WAVERR_UNPREPARED;
    if ((hdr.dwFlags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
    return MMSYSERR_NOERROR;
}

}  // namespace

WaveInDriver::WaveInDriver(HWAVEIN hWaveIn, std::unique_ptr<CaptureStream> pStream, uint16_t nBlockAlign,
                           bool bNotify, ThreadId noticeThread)
    : m_hWaveIn(hWaveIn),
      m_nBlockAlign(nBlockAlign == 0 ? 1 : nBlockAlign),
      m_bNotify(bNotify),
      m_noticeThread(noticeThread),
      m_pStream(std::move(pStream)) {}

WaveInDriver::~WaveInDriver() { Shutdown(); }

bool WaveInDriver::Open() {
    try {
        m_captureThread = std::thread([this] { CaptureLoop(); });
    } catch (const std::system_error&) {
        return false;
    }
    if (m_bNotify && !Post(MM_WIM_OPEN, 0)) {
        Shutdown();
        return false;
    }
    return true;
}

void WaveInDriver::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bClosing = true;
    }
    m_cond.notify_all();
    if (m_captureThread.joinable()) m_captureThread.join();
    std::shared_ptr<CaptureStream> pStream;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pStream = std::move(m_pStream);
    }
    // The stream closes here unless a Prepare or Queue call still holds it.
}

std::shared_ptr<CaptureStream> WaveInDriver::StreamForCall() const { return m_bClosing ? nullptr : m_pStream; }

uint32_t WaveInDriver::UsableLength(const WAVEHDR& hdr) const {
    return hdr.dwBufferLength / m_nBlockAlign * m_nBlockAlign;
}

bool WaveInDriver::Post(uint32_t message, intptr_t lParam) {
    if (!m_bNotify) return true;
    try {
        return PostThreadNotice(m_noticeThread, message, reinterpret_cast<uintptr_t>(m_hWaveIn), lParam);
    } catch (const std::exception&) {
        return false;  // out of memory: the notice is lost, as a full queue loses it
    }
}

MMRESULT WaveInDriver::Prepare(WAVEHDR& hdr) {
    std::shared_ptr<CaptureStream> pStream;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pStream = StreamForCall();
        if (!pStream) return MMSYSERR_INVALHANDLE;
        if ((hdr.dwFlags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
        if ((hdr.dwFlags & WHDR_PREPARED) != 0) return MMSYSERR_NOERROR;
    }
    const MMRESULT nResult = pStream->Prepare(hdr);
    if (nResult != MMSYSERR_NOERROR) return nResult;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bClosing) return MMSYSERR_INVALHANDLE;
    hdr.dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT WaveInDriver::Unprepare(WAVEHDR& hdr) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bClosing) return MMSYSERR_INVALHANDLE;
    if ((hdr.dwFlags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
    hdr.dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT WaveInDriver::AddBuffer(WAVEHDR& hdr) {
    std::shared_ptr<CaptureStream> pStream;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pStream = StreamForCall();
        if (!pStream) return MMSYSERR_INVALHANDLE;
        const MMRESULT nResult = CheckQueueable(hdr);
        if (nResult != MMSYSERR_NOERROR) return nResult;
        if (UsableLength(hdr) == 0) return MMSYSERR_INVALPARAM;
    }
    // Outside the lock: a stream may take its time to accept a buffer.
    const MMRESULT nAccepted = pStream->Queue(hdr);
    if (nAccepted != MMSYSERR_NOERROR) return nAccepted;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bClosing) return MMSYSERR_INVALHANDLE;
        const MMRESULT nResult = CheckQueueable(hdr);
        if (nResult != MMSYSERR_NOERROR) return nResult;
        m_queue.push_back(&hdr);
        hdr.dwFlags = (hdr.dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
        hdr.dwBytesRecorded = 0;
    }
    m_cond.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT WaveInDriver::Start() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bClosing) return MMSYSERR_INVALHANDLE;
        if (m_bStarted) return MMSYSERR_NOERROR;
        // No Read runs while stopped, so the stream may be touched here.
        const MMRESULT nResult = m_pStream->Start();
        if (nResult != MMSYSERR_NOERROR) return nResult;
        m_bStarted = true;
        m_bStreamFailed = false;
    }
    m_cond.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT WaveInDriver::Reset() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_bClosing) return MMSYSERR_INVALHANDLE;
    m_bStarted = false;
    // A read in progress ends within about one period; its bytes stay in the buffer.
    m_cond.wait(lock, [this] { return !m_bReading; });
    m_pStream->Halt();
    while (!m_queue.empty()) HandBackFirst();
    return MMSYSERR_NOERROR;
}

MMRESULT WaveInDriver::Close() {
    {
        // Checked and decided in one step, so no buffer can slip in between.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bClosing) return MMSYSERR_INVALHANDLE;
        if (!m_queue.empty()) return WAVERR_STILLPLAYING;
        m_bClosing = true;
    }
    Shutdown();
    Post(MM_WIM_CLOSE, 0);
    return MMSYSERR_NOERROR;
}

void WaveInDriver::HandBackFirst() {
    WAVEHDR* pHdr = m_queue.front();
    m_queue.pop_front();
    pHdr->dwFlags = (pHdr->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    Post(MM_WIM_DATA, reinterpret_cast<intptr_t>(pHdr));
}

void WaveInDriver::CaptureLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::shared_ptr<CaptureStream> pStream = m_pStream;
    for (;;) {
        m_cond.wait(lock, [this] { return m_bClosing || (m_bStarted && !m_bStreamFailed && !m_queue.empty()); });
        if (m_bClosing) return;
        // The first buffer stays first while the read runs: reset waits for
        // it and close refuses a non-empty queue.
        WAVEHDR* pHdr = m_queue.front();
        const uint32_t nUsable = UsableLength(*pHdr);
        char* pDest = pHdr->lpData + pHdr->dwBytesRecorded;
        const uint32_t nRoom = nUsable - pHdr->dwBytesRecorded;
        m_bReading = true;
        lock.unlock();
        const int32_t nRead = pStream->Read(pDest, nRoom);
        lock.lock();
        m_bReading = false;
        m_cond.notify_all();
        if (nRead < 0) {
            m_bStreamFailed = true;
            continue;
        }
        pHdr->dwBytesRecorded += static_cast<uint32_t>(nRead) < nRoom ? static_cast<uint32_t>(nRead) : nRoom;
        if (pHdr->dwBytesRecorded >= nUsable) {
            HandBackFirst();
        } else if (nRead == 0) {
            // Nothing came in time: look again shortly without spinning.
            m_cond.wait_for(lock, std::chrono::milliseconds(1));
        }
    }
}

}  // namespace platform
