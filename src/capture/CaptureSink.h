#pragma once
// Receives the recorder's filled capture buffers, on the recording thread.
#include <cstdint>

class CaptureSink {
public:
    // nBytes is above 0 and at most the buffer capacity; the bytes are valid
    // only during the call.
    virtual void OnCapturedData(const char* pData, uint32_t nBytes) = 0;

protected:
    ~CaptureSink() = default;
};
