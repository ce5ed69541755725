#pragma once
// The format and buffer size a host asks for, checked against what every
// capture device's format fields can hold (16-bit channel count, bit depth
// and frame size, 32-bit byte rate) before any device sees them: a request
// that does not fit is refused, never cut down to something else.
#include <cstdint>

#include "capture/CaptureSource.h"

// The largest buffer capacity a start accepts.
constexpr uint32_t kMaxCaptureBufferBytes = 16u * 1024 * 1024;

// True, with *pFormat filled in, when the request fits: a rate above 0, 1 to
// 65535 channels, 8, 16, 24 or 32 bits, a frame and a byte rate within their
// fields, and a buffer from one frame up to kMaxCaptureBufferBytes.
bool CaptureRequestFits(int32_t nSampleRate, int32_t nChannels, int32_t nBitsPerSample, int32_t nBufferBytes,
                        CaptureFormat* pFormat);
