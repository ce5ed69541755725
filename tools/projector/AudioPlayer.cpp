/*
 * Keeps format changes and PCM chunks in one queue, so a format applies to the chunks queued after
 * it, and plays them on the thread that executes Run. The byte count of the queue is guarded by
 * m_queueLock too; Run lets go of that lock while it opens or writes the output. Audio that
 * arrives before the first SetFormat is counted as dropped, since no output is open yet.
 */
#include "projector/AudioPlayer.h"

namespace projector {

AudioPlayer::AudioPlayer(std::string strDevice) : m_strDevice(std::move(strDevice)) {}

AudioPlayer::~AudioPlayer() { Stop(); }

bool AudioPlayer::Start(std::string& strError) {
    std::unique_ptr<PlaybackOutput> pProbe = OpenPlaybackOutput(m_strDevice, PcmFormat(), strError);
    if (!pProbe) return false;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_report.strOutput = pProbe->Name();
    }
    // The probe is closed before the thread starts, so it does not hold the device when Run opens
    // it.
    pProbe.reset();
    m_thread = std::thread([this] { Run(); });
    return true;
}

void AudioPlayer::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        // The flag is never cleared again, so later SetFormat and Play calls return without
        // queuing.
        m_bStopping = true;
        m_itemQueue.clear();
        m_nQueuedBytes = 0;
    }
    m_cond.notify_all();
    // The lock must be free by now: Run takes it again after each item, so joining while holding
    // it could deadlock. The join also waits for a write in progress.
    if (m_thread.joinable()) m_thread.join();
}

void AudioPlayer::SetFormat(const PcmFormat& format) {
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        if (m_bStopping) return;
        Item item;
        item.bFormat = true;
        item.format = format;
        // A format item holds no bytes, so the queue limit never drops it.
        m_itemQueue.push_back(std::move(item));
    }
    m_cond.notify_all();
}

void AudioPlayer::Play(const uint8_t* pBytes, size_t nBytes) {
    if (nBytes == 0) return;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        if (m_bStopping) return;
        // A chunk is taken or dropped whole. With 8388000 bytes queued, 600 more fit under
        // 8388608, while 1000 more are dropped.
        if (m_nQueuedBytes + nBytes > kMaxQueuedBytes) {
            m_report.nDroppedBytes += nBytes;
            return;
        }
        Item item;
        item.vecBytes.assign(pBytes, pBytes + nBytes);
        m_nQueuedBytes += nBytes;
        m_itemQueue.push_back(std::move(item));
    }
    m_cond.notify_all();
}

AudioPlayer::Report AudioPlayer::Snapshot() const {
    std::lock_guard<std::mutex> lock(m_queueLock);
    return m_report;
}

void AudioPlayer::Run() {
    std::unique_ptr<PlaybackOutput> pOutput;
    PcmFormat format;
    size_t nFrameBytes = 4;
    std::vector<uint8_t> vecPartial;  // the start of a frame split between two chunks
    std::unique_lock<std::mutex> lock(m_queueLock);
    for (;;) {
        m_cond.wait(lock, [this] { return m_bStopping || !m_itemQueue.empty(); });
        if (m_bStopping) return;
        Item item = std::move(m_itemQueue.front());
        m_itemQueue.pop_front();
        m_nQueuedBytes -= item.vecBytes.size();
        lock.unlock();
        std::string strError;
        uint64_t nPlayed = 0, nDropped = 0;
        bool bOpened = false;
        if (item.bFormat) {
            // The same format again keeps the output open, but after a failed open or write it
            // leads to another try.
            if (!pOutput || item.format != format) {
                pOutput.reset();  // the old format's output is closed before the new one opens
                format = item.format;
                nFrameBytes = static_cast<size_t>(format.nChannels) * (format.nBitsPerSample / 8);
                pOutput = OpenPlaybackOutput(m_strDevice, format, strError);
                bOpened = pOutput != nullptr;
            }
            vecPartial.clear();
        } else if (!pOutput || nFrameBytes == 0) {
            nDropped = item.vecBytes.size();
        } else {
            vecPartial.insert(vecPartial.end(), item.vecBytes.begin(), item.vecBytes.end());
            // Only whole frames are written. With 4-byte frames, a 10-byte chunk writes 8 and
            // keeps 2; a following 6-byte chunk completes another 8.
            const size_t nWhole = vecPartial.size() / nFrameBytes * nFrameBytes;
            if (pOutput->Write(vecPartial.data(), nWhole)) {
                nPlayed = nWhole;
            } else {
                strError = pOutput->Name() + " failed; the audio of this format is not played";
                nDropped = nWhole;
                // With no output, later chunks count as dropped until the next format item.
                pOutput.reset();
            }
            vecPartial.erase(vecPartial.begin(), vecPartial.begin() + static_cast<std::ptrdiff_t>(nWhole));
        }
        lock.lock();
        m_report.nPlayedBytes += nPlayed;
        m_report.nDroppedBytes += nDropped;
        if (bOpened) {
            m_report.vecFormats.push_back(format);
            m_report.strOutput = pOutput->Name();
        }
        if (!strError.empty()) m_report.strError = strError;
    }
}

}  // namespace projector
