#pragma once
// Hands every captured buffer to the audio link and reconnects after a failed
// send while a stream runs. Runs on the recording thread.
#include "capture/CaptureSink.h"

class CapturePump : public CaptureSink {
public:
    void OnCapturedData(const char* pData, uint32_t nBytes) override;
    // Logged; the projector connection stays up and is sent nothing meanwhile.
    void OnCaptureGone() override;
    void OnCaptureBack(uint32_t nGoneMs) override;
};
