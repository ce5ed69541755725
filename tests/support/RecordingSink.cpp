/*
 * Keeps the captured bytes and the size of each delivery, and lets tests wait until enough has
 * come. The delivering thread appends under m_recordLock and then notifies; the waits recheck
 * their condition under the same lock. Readers get copies, so they can look while capture goes on.
 */
#include "support/RecordingSink.h"

#include <chrono>

void RecordingSink::OnCapturedData(const char* pData, uint32_t nBytes) {
    // Counted before the lock is taken: behind it, a second caller would just wait its turn and
    // the overlap would go unseen.
    if (++m_nInside > 1) m_bOverlap = true;
    std::function<void(uint32_t)> hook;
    uint32_t nCall = 0;
    {
        std::lock_guard<std::mutex> lock(m_recordLock);
        m_strBytes.append(pData, nBytes);
        m_vecSizes.push_back(nBytes);
        nCall = static_cast<uint32_t>(m_vecSizes.size());
        // The hook is copied so that it can run outside the lock, where it may call Bytes or
        // SetHook without a deadlock. Its call number starts at 1.
        hook = m_hook;
    }
    m_cond.notify_all();
    if (hook) hook(nCall);
    --m_nInside;
}

void RecordingSink::SetHook(std::function<void(uint32_t nCall)> hook) {
    std::lock_guard<std::mutex> lock(m_recordLock);
    m_hook = std::move(hook);
}

std::string RecordingSink::Bytes() const {
    std::lock_guard<std::mutex> lock(m_recordLock);
    return m_strBytes;
}

std::vector<uint32_t> RecordingSink::Sizes() const {
    std::lock_guard<std::mutex> lock(m_recordLock);
    return m_vecSizes;
}

size_t RecordingSink::TotalBytes() const {
    std::lock_guard<std::mutex> lock(m_recordLock);
    return m_strBytes.size();
}

bool RecordingSink::WaitForBytes(size_t nBytes, int nTimeoutMs) const {
    std::unique_lock<std::mutex> lock(m_recordLock);
    return m_cond.wait_for(lock, std::chrono::milliseconds(nTimeoutMs), [&] { return m_strBytes.size() >= nBytes; });
}

size_t RecordingSink::WaitForSound(const std::string& strSound, int nTimeoutMs) const {
    const std::string strStart = strSound.substr(0, 64);
    size_t nOffset = std::string::npos;
    std::unique_lock<std::mutex> lock(m_recordLock);
    m_cond.wait_for(lock, std::chrono::milliseconds(nTimeoutMs), [&] {
        // The first 64 bytes locate the sound, and the rest is awaited by length, not compared. A
        // 1000-byte sound found at 200 needs 1200 bytes recorded.
        nOffset = m_strBytes.find(strStart);
        return nOffset != std::string::npos && m_strBytes.size() >= nOffset + strSound.size();
    });
    return nOffset != std::string::npos && m_strBytes.size() >= nOffset + strSound.size() ? nOffset : std::string::npos;
}

bool RecordingSink::WaitForCalls(size_t nCalls, int nTimeoutMs) const {
    std::unique_lock<std::mutex> lock(m_recordLock);
    return m_cond.wait_for(lock, std::chrono::milliseconds(nTimeoutMs), [&] { return m_vecSizes.size() >= nCalls; });
}
