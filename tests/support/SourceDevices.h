#pragma once
// What the tests of the Linux capture sources share: the names a source
// lists, and a start that gives the failure text ("" when it records).
#include <string>
#include <vector>

#include "capture/CaptureSource.h"

// Lists afresh; the product names in their order.
std::vector<std::string> DeviceNames(CaptureSource& source);

// Opens the listed device nIndex and starts it into pSink; the failure text
// with the source closed again, or "" while it records.
std::string StartText(CaptureSource& source, uint32_t nIndex, const CaptureFormat& format, uint32_t nBufferBytes,
                      CaptureSink* pSink);

// 16-bit stereo at 48 kHz, as the test speakers play it.
constexpr CaptureFormat kStereo48k{48000, 2, 16};
