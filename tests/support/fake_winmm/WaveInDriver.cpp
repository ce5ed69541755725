#include "support/fake_winmm/WaveInDriver.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>

#include "platform/CaptureLoss.h"

namespace platform {

namespace {

// A queue empty for less than this is bridged by what the stream holds, so a
// recording thread a moment late in giving a buffer back loses nothing.
constexpr std::chrono::milliseconds kBridgedGap{50};
// Reading away runs at most this many times faster than real time, so a
// stream that is not paced (a file) is not read in a busy loop; a paced one
// is read as it delivers.
constexpr double kMaxDiscardPace = 2.0;
constexpr uint32_t kScratchBytes = 64 * 1024;

// A header may be added only while prepared and not already queued.
MMRESULT CheckQueueable(const WAVEHDR& hdr) {
    if ((hdr.dwFlags & WHDR_PREPARED) == 0) return WAVERR_UNPREPARED;
    if ((hdr.dwFlags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
    return MMSYSERR_NOERROR;
}

}  // namespace

WaveInDriver::WaveInDriver(HWAVEIN hWaveIn, std::unique_ptr<CaptureStream> pStream, uint16_t nBlockAlign,
                           uint32_t nBytesPerSecond, bool bNotify, ThreadId noticeThread)
    : m_hWaveIn(hWaveIn),
      m_nBlockAlign(nBlockAlign == 0 ? 1 : nBlockAlign),
      m_nBytesPerSecond(nBytesPerSecond == 0 ? 1 : nBytesPerSecond),
      m_bNotify(bNotify),
      m_noticeThread(noticeThread),
      m_pStream(std::move(pStream)),
      m_vecScratch(size_t{std::max<uint32_t>(kScratchBytes / m_nBlockAlign, 1)} * m_nBlockAlign) {}

WaveInDriver::~WaveInDriver() { Shutdown(); }

bool WaveInDriver::Open() {
    // Read on the notice thread where its queue takes a source; otherwise
    // (no notices, or Windows' queues under the tests) on a thread of our own.
    m_bReadOnNoticeThread = m_bNotify && AttachNoticeSource(m_noticeThread, this);
    if (!m_bReadOnNoticeThread) {
        try {
            m_captureThread = std::thread([this] { CaptureLoop(); });
        } catch (const std::system_error&) {
            return false;
        }
    }
    if (m_bNotify && !Post(MM_WIM_OPEN, 0)) {
        Shutdown();
        return false;
    }
    return true;
}

void WaveInDriver::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        m_bClosing = true;
        if (m_bReading && m_pStream) m_pStream->InterruptRead();
    }
    m_cond.notify_all();
    if (m_captureThread.joinable()) m_captureThread.join();
    // Returns once a read of the notice thread has ended.
    if (m_bReadOnNoticeThread) DetachNoticeSource(m_noticeThread, this);
    std::shared_ptr<CaptureStream> pStream;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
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
        std::lock_guard<std::mutex> lock(m_stateLock);
        pStream = StreamForCall();
        if (!pStream) return MMSYSERR_INVALHANDLE;
        if ((hdr.dwFlags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
        if ((hdr.dwFlags & WHDR_PREPARED) != 0) return MMSYSERR_NOERROR;
    }
    const MMRESULT nResult = pStream->Prepare(hdr);
    if (nResult != MMSYSERR_NOERROR) return nResult;
    std::lock_guard<std::mutex> lock(m_stateLock);
    if (m_bClosing) return MMSYSERR_INVALHANDLE;
    hdr.dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT WaveInDriver::Unprepare(WAVEHDR& hdr) {
    std::lock_guard<std::mutex> lock(m_stateLock);
    if (m_bClosing) return MMSYSERR_INVALHANDLE;
    if ((hdr.dwFlags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
    hdr.dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT WaveInDriver::AddBuffer(WAVEHDR& hdr) {
    std::shared_ptr<CaptureStream> pStream;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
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
        std::lock_guard<std::mutex> lock(m_stateLock);
        if (m_bClosing) return MMSYSERR_INVALHANDLE;
        const MMRESULT nResult = CheckQueueable(hdr);
        if (nResult != MMSYSERR_NOERROR) return nResult;
        if (m_bufferQueue.Empty()) m_refilledAt = Clock::now();
        m_bufferQueue.Push(&hdr);
        hdr.dwFlags = (hdr.dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
        hdr.dwBytesRecorded = 0;
    }
    m_cond.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT WaveInDriver::Start() {
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        if (m_bClosing) return MMSYSERR_INVALHANDLE;
        if (m_bStarted) return MMSYSERR_NOERROR;
        // No Read runs while stopped, so the stream may be touched here.
        const MMRESULT nResult = m_pStream->Start();
        if (nResult != MMSYSERR_NOERROR) return nResult;
        m_bStarted = true;
        m_bStreamFailed = false;
        m_emptyQueue = EmptyQueue{};
        m_lastStepEnd = Clock::now();
        m_bDropAfterFirst = false;
    }
    m_cond.notify_all();
    if (m_bReadOnNoticeThread) RequestNoticeWork(m_noticeThread);
    return MMSYSERR_NOERROR;
}

MMRESULT WaveInDriver::Reset() {
    std::unique_lock<std::mutex> lock(m_stateLock);
    if (m_bClosing) return MMSYSERR_INVALHANDLE;
    m_bStarted = false;
    // A read in progress ends at once; its bytes stay in the buffer. A wait
    // of the reading thread ends too.
    if (m_bReading) m_pStream->InterruptRead();
    m_cond.notify_all();
    m_cond.wait(lock, [this] { return !m_bReading; });
    m_pStream->Halt();
    while (!m_bufferQueue.Empty()) HandBackFirst();
    return MMSYSERR_NOERROR;
}

MMRESULT WaveInDriver::Close() {
    {
        // Checked and decided in one step, so no buffer can slip in between.
        std::lock_guard<std::mutex> lock(m_stateLock);
        if (m_bClosing) return MMSYSERR_INVALHANDLE;
        if (!m_bufferQueue.Empty()) return WAVERR_STILLPLAYING;
        m_bClosing = true;
    }
    Shutdown();
    Post(MM_WIM_CLOSE, 0);
    return MMSYSERR_NOERROR;
}

void WaveInDriver::HandBackFirst() {
    WAVEHDR* pHdr = m_bufferQueue.TakeFront();
    pHdr->dwFlags = (pHdr->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    Post(MM_WIM_DATA, reinterpret_cast<intptr_t>(pHdr));
}

void WaveInDriver::CaptureLoop() {
    std::unique_lock<std::mutex> lock(m_stateLock);
    const std::shared_ptr<CaptureStream> pStream = m_pStream;
    while (!m_bClosing) {
        if (!CaptureStep(lock, *pStream)) m_cond.wait(lock, [this] { return m_bClosing || IsRunning(); });
    }
}

bool WaveInDriver::DoNoticeWork() {
    std::unique_lock<std::mutex> lock(m_stateLock);
    if (m_bClosing || !m_pStream) return false;
    const std::shared_ptr<CaptureStream> pStream = m_pStream;
    // Away longer than the first queued buffer covers (and a moment more): a
    // device would have filled that buffer and then lost the rest.
    if (IsRunning() && !m_bufferQueue.Empty() && m_bufferQueue.Front()->dwBytesRecorded == 0) {
        const WAVEHDR& first = *m_bufferQueue.Front();
        const auto covered = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(UsableLength(first)) / m_nBytesPerSecond));
        if (Clock::now() - m_lastStepEnd > covered + kBridgedGap) m_bDropAfterFirst = true;
    }
    const bool bBusy = CaptureStep(lock, *pStream);
    m_lastStepEnd = Clock::now();
    return bBusy;
}

bool WaveInDriver::CaptureStep(std::unique_lock<std::mutex>& lock, CaptureStream& stream) {
    if (m_bClosing || !IsRunning()) return false;
    if (m_bufferQueue.Empty()) {
        ReadAway(lock, stream);
    } else {
        EndEmptyQueue(0);
        ReadIntoFirst(lock, stream);
    }
    return true;
}

void WaveInDriver::DropBacklog(std::unique_lock<std::mutex>& lock, CaptureStream& stream) {
    // Bounded: a stream that delivers faster than it is read away ends it too.
    constexpr int kMaxReads = 64;
    uint64_t nDropped = 0;
    for (int nRead = 0; nRead < kMaxReads && IsRunning() && !m_bClosing; ++nRead) {
        const uint32_t nReady = stream.ReadyBytes() / m_nBlockAlign * m_nBlockAlign;
        if (nReady == 0) break;
        const uint32_t nBytes = std::min(nReady, static_cast<uint32_t>(m_vecScratch.size()));
        const int32_t nGot = ReadUnlocked(lock, stream, m_vecScratch.data(), nBytes);
        if (nGot <= 0) break;
        nDropped += static_cast<uint32_t>(nGot);
    }
    // Sound nobody gets: the reader of the buffers fell behind.
    if (nDropped > 0) ReportCaptureLoss(nDropped / m_nBlockAlign, m_nBytesPerSecond / m_nBlockAlign);
}

int32_t WaveInDriver::ReadUnlocked(std::unique_lock<std::mutex>& lock, CaptureStream& stream, char* pData,
                                   uint32_t nBytes) {
    m_bReading = true;
    lock.unlock();
    const int32_t nRead = stream.Read(pData, nBytes);
    lock.lock();
    m_bReading = false;
    m_cond.notify_all();
    if (nRead < 0) m_bStreamFailed = true;
    return nRead;
}

void WaveInDriver::ReadIntoFirst(std::unique_lock<std::mutex>& lock, CaptureStream& stream) {
    // The first buffer stays first while the read runs: reset waits for it
    // and close refuses a non-empty queue.
    WAVEHDR* pHdr = m_bufferQueue.Front();
    const uint32_t nUsable = UsableLength(*pHdr);
    const uint32_t nRoom = nUsable - pHdr->dwBytesRecorded;
    const int32_t nRead = ReadUnlocked(lock, stream, pHdr->lpData + pHdr->dwBytesRecorded, nRoom);
    if (nRead < 0) return;
    pHdr->dwBytesRecorded += std::min(static_cast<uint32_t>(nRead), nRoom);
    if (pHdr->dwBytesRecorded >= nUsable) {
        HandBackFirst();
        if (m_bDropAfterFirst) {
            m_bDropAfterFirst = false;
            DropBacklog(lock, stream);
        }
    } else if (nRead == 0 && IsRunning()) {
        // Nothing came in time: look again shortly without spinning. A read
        // that a reset cut short goes straight back to the notices, where the
        // buffers it handed back wait.
        m_cond.wait_for(lock, std::chrono::milliseconds(1));
    }
}

void WaveInDriver::ReadAway(std::unique_lock<std::mutex>& lock, CaptureStream& stream) {
    // Each wait ends early when a buffer is queued, or at a start or close.
    EmptyQueue& empty = m_emptyQueue;
    const Clock::time_point now = Clock::now();
    if (!empty.bActive) {
        empty.bActive = true;
        empty.since = now;
        empty.nDiscarded = 0;
    }
    if (now < empty.since + kBridgedGap) {
        m_cond.wait_until(lock, empty.since + kBridgedGap);
        return;
    }
    const double dDiscardedSeconds = static_cast<double>(empty.nDiscarded) / m_nBytesPerSecond;
    if (dDiscardedSeconds > std::chrono::duration<double>(now - empty.since).count() * kMaxDiscardPace) {
        const std::chrono::duration<double> due(dDiscardedSeconds / kMaxDiscardPace);
        m_cond.wait_until(lock, empty.since + std::chrono::duration_cast<Clock::duration>(due));
        return;
    }
    const int32_t nRead = ReadUnlocked(lock, stream, m_vecScratch.data(), static_cast<uint32_t>(m_vecScratch.size()));
    if (nRead < 0) return;
    if (nRead == 0) {
        if (IsRunning()) m_cond.wait_for(lock, std::chrono::milliseconds(1));
        return;
    }
    // After a reset during the read, buffers queued meanwhile go back empty.
    if (!m_bStarted || m_bufferQueue.Empty()) {
        empty.nDiscarded += static_cast<uint32_t>(nRead);
        return;
    }
    // Of what the read brought, only the newest part was captured since a
    // buffer is queued again; the rest fell in the gap and goes, as it would
    // on a device with no buffer to fill.
    const double dQueuedSeconds = std::chrono::duration<double>(Clock::now() - m_refilledAt).count();
    const uint64_t nSinceQueued =
        static_cast<uint64_t>(dQueuedSeconds * m_nBytesPerSecond) / m_nBlockAlign * m_nBlockAlign + m_nBlockAlign;
    const uint32_t nKeep = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(nRead), nSinceQueued));
    const uint32_t nNoRoom = KeepForQueued(m_vecScratch.data() + (static_cast<uint32_t>(nRead) - nKeep), nKeep);
    EndEmptyQueue(static_cast<uint32_t>(nRead) - nKeep + nNoRoom);
}

void WaveInDriver::EndEmptyQueue(uint32_t nAlsoDiscarded) {
    // What was read away while started is sound nobody gets: the reader of
    // the buffers fell behind.
    const uint64_t nLost = m_emptyQueue.nDiscarded + nAlsoDiscarded;
    m_emptyQueue = EmptyQueue{};
    if (nLost > 0) ReportCaptureLoss(nLost / m_nBlockAlign, m_nBytesPerSecond / m_nBlockAlign);
}

uint32_t WaveInDriver::KeepForQueued(const char* pData, uint32_t nBytes) {
    // Queued since the read began, so none of them holds anything yet. The
    // newest bytes are the ones to keep: the next read follows right on them.
    uint64_t nRoom = 0;
    for (size_t i = 0; i < m_bufferQueue.Size(); ++i) {
        const WAVEHDR* pHdr = m_bufferQueue.At(i);
        nRoom += UsableLength(*pHdr) - pHdr->dwBytesRecorded;
    }
    uint32_t nNoRoom = 0;
    if (nBytes > nRoom) {
        nNoRoom = nBytes - static_cast<uint32_t>(nRoom);
        pData += nNoRoom;
        nBytes = static_cast<uint32_t>(nRoom);
    }
    while (nBytes > 0 && !m_bufferQueue.Empty()) {
        WAVEHDR* pHdr = m_bufferQueue.Front();
        const uint32_t nUsable = UsableLength(*pHdr);
        const uint32_t nTake = std::min(nBytes, nUsable - pHdr->dwBytesRecorded);
        std::memcpy(pHdr->lpData + pHdr->dwBytesRecorded, pData, nTake);
        pHdr->dwBytesRecorded += nTake;
        pData += nTake;
        nBytes -= nTake;
        if (pHdr->dwBytesRecorded >= nUsable) HandBackFirst();
    }
    return nNoRoom;
}

}  // namespace platform
