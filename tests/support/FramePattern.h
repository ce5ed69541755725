#pragma once
// Capture content that shows where each byte came from: 16-bit stereo frames
// that hold their own 32-bit frame number.
#include <cstdint>
#include <string>
#include <vector>

std::string MakeFrameCounterPcm(uint32_t nFrames);

// Splits received PCM into buffers of nBufferBytes and checks that each one
// is the source at a buffer-aligned offset, offsets strictly increasing (whole
// buffers may be missing, nothing else). Returns the number of buffers
// checked, or -1 with strProblem set. Buffers past the end of the source are
// not checked.
long CheckWholeSourceBuffers(const std::vector<uint8_t>& vecReceived, const std::string& strSource,
                             size_t nBufferBytes, std::string& strProblem);
