#include "capture/StreamSource.h"

#include <chrono>
#include <new>

#include "capture/CaptureFailures.h"
#include "platform/CaptureLoss.h"

CaptureFailure StreamSource::Open(uint32_t nIndex, const CaptureFormat& format, uint32_t nBufferBytes) {
    std::lock_guard<std::mutex> control(m_controlLock);
    if (m_recordThread.joinable()) return capture_failure::kDeviceBusy;
    std::unique_ptr<ReadStream> pStream;
    if (CaptureFailure failure = OpenStream(nIndex, format, nBufferBytes, kOpenTimeoutMs, pStream)) return failure;
    // The device fills whole frames only.
    const uint32_t nFrameBytes = format.nChannels * (format.nBitsPerSample / 8);
    const uint32_t nUsable = nFrameBytes > 0 ? nBufferBytes / nFrameBytes * nFrameBytes : 0;
    if (nUsable == 0) return capture_failure::kFormatRefused;
    try {
        m_vecBuffer.assign(nUsable, 0);
    } catch (const std::bad_alloc&) {
        return capture_failure::kNoMemory;
    }
    m_nIndex = nIndex;
    m_format = format;
    m_nBufferBytes = nUsable;
    std::lock_guard<std::mutex> stream(m_streamLock);
    m_pStream = std::move(pStream);
    return nullptr;
}

CaptureFailure StreamSource::Start(CaptureSink* pSink) {
    std::lock_guard<std::mutex> control(m_controlLock);
    if (m_recordThread.joinable()) return nullptr;
    std::unique_lock<std::mutex> stream(m_streamLock);
    if (!m_pStream) return capture_failure::kNoSuchDevice;
    if (CaptureFailure failure = m_pStream->Start()) {
        m_pStream.reset();
        return failure;
    }
    stream.unlock();
    m_pSink = pSink;
    m_bStopping = false;
    try {
        m_recordThread = std::thread(&StreamSource::RecordLoop, this);
    } catch (const std::system_error&) {
        stream.lock();
        m_pStream.reset();
        return capture_failure::kNoThread;
    }
    return nullptr;
}

void StreamSource::Stop() {
    std::lock_guard<std::mutex> control(m_controlLock);
    {
        std::lock_guard<std::mutex> stream(m_streamLock);
        m_bStopping = true;
        if (m_pStream) m_pStream->InterruptRead();
        m_stopped.notify_all();
    }
    if (m_recordThread.joinable()) m_recordThread.join();
    std::lock_guard<std::mutex> stream(m_streamLock);
    m_pStream.reset();
}

void StreamSource::DropStream() {
    std::unique_ptr<ReadStream> pGone;
    {
        std::lock_guard<std::mutex> stream(m_streamLock);
        pGone = std::move(m_pStream);
    }
}

bool StreamSource::Reopen() {
    std::unique_ptr<ReadStream> pStream;
    if (OpenStream(m_nIndex, m_format, m_nBufferBytes, kReopenTimeoutMs, pStream) != nullptr) return false;
    if (pStream->Start() != nullptr) return false;
    std::lock_guard<std::mutex> stream(m_streamLock);
    if (m_bStopping) return false;
    m_pStream = std::move(pStream);
    return true;
}

void StreamSource::RecordLoop() {
    using Clock = std::chrono::steady_clock;
    // Only this thread changes the stream while it runs: reading it needs no lock.
    ReadStream* pStream = nullptr;
    {
        std::lock_guard<std::mutex> stream(m_streamLock);
        pStream = m_pStream.get();
    }
    uint32_t nFilled = 0;
    bool bDropAfterThis = false;
    Clock::time_point goneSince;
    // One buffer's time: what a device's second buffer covers while the sink holds the first.
    const uint64_t nFrameBytes = static_cast<uint64_t>(m_format.nChannels) * (m_format.nBitsPerSample / 8);
    const auto stallLimit = std::chrono::microseconds(static_cast<uint64_t>(m_nBufferBytes) / nFrameBytes * 1000000 /
                                                      m_format.nSamplesPerSec);
    while (!m_bStopping) {
        if (pStream == nullptr) {
            {
                std::unique_lock<std::mutex> stream(m_streamLock);
                m_stopped.wait_for(stream, std::chrono::milliseconds(kReopenEveryMs),
                                   [this] { return m_bStopping.load(); });
            }
            if (m_bStopping || !Reopen()) continue;
            {
                std::lock_guard<std::mutex> stream(m_streamLock);
                pStream = m_pStream.get();
            }
            const auto nGoneMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - goneSince).count();
            m_pSink->OnCaptureBack(static_cast<uint32_t>(nGoneMs));
            continue;
        }
        const int32_t nRead = pStream->Read(m_vecBuffer.data() + nFilled, m_nBufferBytes - nFilled);
        if (nRead < 0) {
            if (m_bStopping) break;
            DropStream();
            pStream = nullptr;
            goneSince = Clock::now();
            m_pSink->OnCaptureGone();
            continue;
        }
        nFilled += static_cast<uint32_t>(nRead);
        if (nFilled == m_nBufferBytes) {
            const Clock::time_point handedAt = Clock::now();
            m_pSink->OnCapturedData(m_vecBuffer.data(), nFilled);
            nFilled = 0;
            // After a sink that held the thread up (a reconnect), the next
            // buffer gets the oldest sound, as a device's second buffer would
            // have; the rest of the backlog is lost, so sound is live again.
            if (bDropAfterThis) {
                bDropAfterThis = false;
                platform::ReportCaptureLoss(pStream->DropBacklog(), m_format.nSamplesPerSec);
            } else if (Clock::now() - handedAt > stallLimit) {
                bDropAfterThis = true;
            }
        }
    }
    if (nFilled > 0) m_pSink->OnCapturedData(m_vecBuffer.data(), nFilled);
}
