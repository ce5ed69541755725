#pragma once
// The PCM formats a stream takes, checked on the command line before the
// library is called, so that each bad value is named in its own words: the
// sample sizes and buffer bounds of the library's recorder (a buffer below one
// frame fails there), and the rates and channel counts that sound servers and
// devices take (the recorder refuses only 0; 7 Hz would fill a buffer in minutes).
#include <string>
#include <vector>

struct StreamFormat {
    long long nRate = 44100;
    long long nChannels = 2;
    long long nBits = 16;
    long long nBufferBytes = 22050;
};

constexpr long long kMinRate = 8000;
constexpr long long kMaxRate = 384000;
constexpr long long kMaxChannels = 32;
constexpr long long kMaxBufferBytes = 16LL * 1024 * 1024;

// Reads the four values from their option texts (empty: keep the default).
// One line per bad value, naming the option and what the library takes.
std::vector<std::string> ReadStreamFormat(const std::string& strRate, const std::string& strChannels,
                                          const std::string& strBits, const std::string& strBuffer,
                                          StreamFormat& format);

// Bytes per second of the format.
long long BytesPerSecond(const StreamFormat& format);
// Milliseconds of sound one buffer holds.
double BufferMs(const StreamFormat& format);
