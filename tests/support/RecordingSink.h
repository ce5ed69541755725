#pragma once
// A CaptureSink that keeps every delivered buffer, for tests to wait on and inspect.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "capture/CaptureSink.h"

class RecordingSink : public CaptureSink {
public:
    void OnCapturedData(const char* pData, uint32_t nBytes) override;

    // Runs inside OnCapturedData, on the recording thread, after the bytes are kept.
    void SetHook(std::function<void(uint32_t nCall)> hook);

    std::string Bytes() const;
    std::vector<uint32_t> Sizes() const;
    size_t TotalBytes() const;
    bool WaitForBytes(size_t nBytes, int nTimeoutMs = 10000) const;
    bool WaitForCalls(size_t nCalls, int nTimeoutMs = 10000) const;
    // Waits until the bytes hold strSound whole (found by its first 64 bytes):
    // its offset, or npos when it is not all there in time.
    size_t WaitForSound(const std::string& strSound, int nTimeoutMs) const;
    // True when two calls ever overlapped.
    bool SawOverlap() const { return m_bOverlap; }

private:
    mutable std::mutex m_recordLock;
    mutable std::condition_variable m_cond;
    std::string m_strBytes;
    std::vector<uint32_t> m_vecSizes;
    std::function<void(uint32_t)> m_hook;
    std::atomic<int> m_nInside{0};
    std::atomic<bool> m_bOverlap{false};
};
