#pragma once
// A capture source whose devices deliver through a ReadStream (a sound
// server's record stream, an ALSA PCM). Its recorder reads the stream on a
// recording thread of its own into one buffer and hands each full buffer
// straight to the sink; the stop hands over what the buffer holds. A stream
// that dies (server gone, device unplugged) is reported to the sink once and
// opened again, in the same format, as soon as the device answers.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/CaptureSource.h"
#include "capture/ReadStream.h"

class StreamSource : public CaptureSource {
public:
    StreamSource() = default;
    // Subclasses stop in their own destructor: the recorder calls OpenStream.
    ~StreamSource() override = default;
    StreamSource(const StreamSource&) = delete;
    StreamSource& operator=(const StreamSource&) = delete;

    CaptureFailure Open(uint32_t nIndex, const CaptureFormat& format, uint32_t nBufferBytes) override;
    CaptureFailure Start(CaptureSink* pSink) override;
    void Stop() override;

    // Opens a stream on the listed device, waiting at most nTimeoutMs for a
    // server or device; on failure pStream stays empty.
    virtual CaptureFailure OpenStream(uint32_t nIndex, const CaptureFormat& format, uint32_t nBufferBytes,
                                      uint32_t nTimeoutMs, std::unique_ptr<ReadStream>& pStream) = 0;

    // How long an open at a start may wait for its server.
    static constexpr uint32_t kOpenTimeoutMs = 3000;
    // How long an open after an outage may wait, and how often it is tried:
    // a stop waits for at most one such try.
    static constexpr uint32_t kReopenTimeoutMs = 250;
    static constexpr uint32_t kReopenEveryMs = 500;

private:
    void RecordLoop();
    // On the recording thread: one try to open the device again.
    bool Reopen();
    // With m_streamLock: the stream goes (on the recording thread only).
    void DropStream();

    std::mutex m_controlLock;  // Open, Start and Stop one at a time
    uint32_t m_nIndex = 0;
    CaptureFormat m_format;
    uint32_t m_nBufferBytes = 0;
    std::vector<char> m_vecBuffer;
    CaptureSink* m_pSink = nullptr;
    std::thread m_recordThread;

    std::mutex m_streamLock;  // the stream pointer, against the stop's interrupt
    std::condition_variable m_stopped;
    std::unique_ptr<ReadStream> m_pStream;
    std::atomic<bool> m_bStopping{false};
};
