#pragma once
// Receives the recorder's filled capture buffers, on the recording thread.
#include <cstdint>

class CaptureSink {
public:
    // nBytes is above 0 and at most the buffer capacity; the bytes are valid
    // only during the call.
    virtual void OnCapturedData(const char* pData, uint32_t nBytes) = 0;
    // The device or its sound server went away while capturing: no sound
    // comes until OnCaptureBack. Once per outage.
    virtual void OnCaptureGone() {}
    // The device was opened again after an outage of nGoneMs.
    virtual void OnCaptureBack(uint32_t nGoneMs) { (void)nGoneMs; }

protected:
    ~CaptureSink() = default;
};
