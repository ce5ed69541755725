#pragma once
// One open wave-in device of our POSIX wave-in layer: the queue of buffers
// lent to the device, the notices to the owner's thread, and the reading that
// fills the queued buffers in order from the backend's stream. A device that
// posts to a thread (CALLBACK_THREAD) reads on that thread while it waits for
// its notices (a NoticeSource), so a filled buffer reaches it without a
// thread hand-off; the stream's own buffer holds what is captured while the
// thread handles a buffer. A device without notices reads on a capture
// thread of its own. While started with no buffer queued, the reading goes
// on and discards what it reads, as a wave-in device discards what it
// captures with no buffer: a stream that keeps what nobody reads (ALSA's
// ring, a sound server's stream buffer) would otherwise hand that backlog to
// the next buffers, late. For the same reason, when the owner's thread comes
// back after a pause longer than the queued buffers cover, the first queued
// buffer gets the oldest audio (as a device would have filled it) and the
// rest of the backlog is dropped.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/fake_winmm/CaptureBackend.h"
#include "platform/RingQueue.h"
#include "platform/ThreadNotices.h"
#include "platform/WaveIn.h"
#include "platform/NoticeSource.h"

namespace platform {

class WaveInDriver : private NoticeSource {
public:
    // bNotify: post notices to noticeThread (CALLBACK_THREAD). nBytesPerSecond
    // is the format's rate, which paces the discarding.
    WaveInDriver(HWAVEIN hWaveIn, std::unique_ptr<CaptureStream> pStream, uint16_t nBlockAlign,
                 uint32_t nBytesPerSecond, bool bNotify, ThreadId noticeThread);
    ~WaveInDriver();
    WaveInDriver(const WaveInDriver&) = delete;
    WaveInDriver& operator=(const WaveInDriver&) = delete;

    // Attaches to the notice thread (or starts the capture thread) and posts
    // the open notice; false when the thread cannot be created or the notice
    // has no receiver.
    bool Open();

    MMRESULT Prepare(WAVEHDR& hdr);
    MMRESULT Unprepare(WAVEHDR& hdr);
    MMRESULT AddBuffer(WAVEHDR& hdr);
    MMRESULT Start();
    MMRESULT Reset();
    // Refuses while buffers are queued; otherwise ends the capture thread,
    // closes the stream and posts the close notice.
    MMRESULT Close();

private:
    using Clock = std::chrono::steady_clock;

    // The current stretch with no buffer queued while started; a start, a
    // buffer queued and a read handed to queued buffers end it.
    struct EmptyQueue {
        bool bActive = false;
        Clock::time_point since;
        uint64_t nDiscarded = 0;  // bytes read away since then
    };

    void CaptureLoop();
    // On the notice thread, while it waits for notices: one read.
    bool DoNoticeWork() override;
    // With m_stateLock held (released while reading or waiting): one read into
    // the queued buffers, or one that discards; false when there is nothing
    // to do until a start (stopped, failed, closing).
    bool CaptureStep(std::unique_lock<std::mutex>& lock, CaptureStream& stream);
    // With m_stateLock held (released while reading): reads away what the
    // stream holds now.
    void DropBacklog(std::unique_lock<std::mutex>& lock, CaptureStream& stream);
    bool IsRunning() const { return m_bStarted && !m_bStreamFailed; }
    // With m_stateLock held, released during the read; a failed read (-1) marks
    // the stream failed until the next start.
    int32_t ReadUnlocked(std::unique_lock<std::mutex>& lock, CaptureStream& stream, char* pData, uint32_t nBytes);
    // With m_stateLock held (released while reading): one read into the first queued buffer.
    void ReadIntoFirst(std::unique_lock<std::mutex>& lock, CaptureStream& stream);
    // With m_stateLock held (released while reading or waiting): one read that
    // discards, or a wait until one is due.
    void ReadAway(std::unique_lock<std::mutex>& lock, CaptureStream& stream);
    // With m_stateLock held: the bytes of a discarding read during which buffers
    // were queued go to them, the newest kept when not all fit.
    // Returns the bytes that did not fit.
    uint32_t KeepForQueued(const char* pData, uint32_t nBytes);
    // With m_stateLock held: a buffer is queued again; what the stretch read
    // away (and nAlsoDiscarded more bytes) is reported lost.
    void EndEmptyQueue(uint32_t nAlsoDiscarded);
    // The bytes of a buffer the device fills: whole frames only.
    uint32_t UsableLength(const WAVEHDR& hdr) const;
    // With m_stateLock held: the first queued buffer goes back to the owner, done.
    void HandBackFirst();
    bool Post(uint32_t message, intptr_t lParam);
    // With m_stateLock held: the stream for a call that may block outside the lock.
    std::shared_ptr<CaptureStream> StreamForCall() const;
    void Shutdown();

    const HWAVEIN m_hWaveIn;
    const uint16_t m_nBlockAlign;
    const uint32_t m_nBytesPerSecond;
    const bool m_bNotify;
    const ThreadId m_noticeThread;
    bool m_bReadOnNoticeThread = false;  // set by Open: the notice thread reads, no capture thread

    mutable std::mutex m_stateLock;
    std::condition_variable m_cond;
    std::shared_ptr<CaptureStream> m_pStream;  // null once closed
    RingQueue<WAVEHDR*> m_bufferQueue;         // buffers lent to the device, oldest first
    bool m_bStarted = false;
    bool m_bReading = false;       // the capture thread is inside Read
    bool m_bStreamFailed = false;  // the stream can deliver no more until the next start
    bool m_bClosing = false;
    EmptyQueue m_emptyQueue;
    Clock::time_point m_refilledAt;   // when a buffer was last queued into an empty queue
    Clock::time_point m_lastStepEnd;  // when the notice thread last went back to its notices
    bool m_bDropAfterFirst = false;   // after a long pause: drop the backlog once the first buffer is full
    std::vector<char> m_vecScratch;   // where the capture thread reads to discard
    std::thread m_captureThread;
};

}  // namespace platform
