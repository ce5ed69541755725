#pragma once
// One open wave-in device of our POSIX wave-in layer: the queue of buffers
// lent to the device, the notices to the owner's thread, and a capture thread
// that fills the queued buffers in order from the backend's stream.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/CaptureBackend.h"
#include "platform/ThreadNotices.h"
#include "platform/WaveIn.h"

namespace platform {

class WaveInDriver {
public:
    // bNotify: post notices to noticeThread (CALLBACK_THREAD).
    WaveInDriver(HWAVEIN hWaveIn, std::unique_ptr<CaptureStream> pStream, uint16_t nBlockAlign, bool bNotify,
                 ThreadId noticeThread);
    ~WaveInDriver();
    WaveInDriver(const WaveInDriver&) = delete;
    WaveInDriver& operator=(const WaveInDriver&) = delete;

    // Starts the capture thread and posts the open notice; false when the
    // thread cannot be created or the notice has no receiver.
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
    void CaptureLoop();
    // The bytes of a buffer the device fills: whole frames only.
    uint32_t UsableLength(const WAVEHDR& hdr) const;
    // With m_mutex held: the first queued buffer goes back to the owner, done.
    void HandBackFirst();
    bool Post(uint32_t message, intptr_t lParam);
    // With m_mutex held: the stream for a call that may block outside the lock.
    std::shared_ptr<CaptureStream> StreamForCall() const;
    void Shutdown();

    const HWAVEIN m_hWaveIn;
    const uint16_t m_nBlockAlign;
    const bool m_bNotify;
    const ThreadId m_noticeThread;

    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    std::shared_ptr<CaptureStream> m_pStream;  // null once closed
    std::deque<WAVEHDR*> m_queue;
    bool m_bStarted = false;
    bool m_bReading = false;       // the capture thread is inside Read
    bool m_bStreamFailed = false;  // the stream can deliver no more until the next start
    bool m_bClosing = false;
    std::thread m_captureThread;
};

}  // namespace platform
