#pragma once
// Capture content that shows where each byte came from: 16-bit stereo frames
// that hold their own 32-bit frame number (little-endian, counted from 1, so
// no frame is silent).
#include <cstdint>
#include <string>
#include <vector>

// Frames nFirstFrame .. nFirstFrame + nFrames - 1 of the counter stream.
std::string MakeFrameCounterPcm(uint32_t nFrames, uint32_t nFirstFrame = 0);
// The number a 4-byte frame holds: 0 for a silent frame, else its frame index + 1.
uint32_t FrameCounterValue(const uint8_t* pFrame);

// Splits received PCM into buffers of nBufferBytes and checks that each one
// is the source at a buffer-aligned offset, offsets strictly increasing (whole
// buffers may be missing, nothing else). Returns the number of buffers
// checked, or -1 with strProblem set. Buffers past the end of the source are
// not checked.
long CheckWholeSourceBuffers(const std::vector<uint8_t>& vecReceived, const std::string& strSource, size_t nBufferBytes,
                             std::string& strProblem);
