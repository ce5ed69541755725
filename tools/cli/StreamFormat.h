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

// What the command line named of the format (the rest follows the source).
struct StreamFormatGiven {
    bool bRate = false;
    bool bChannels = false;
    bool bBits = false;
    bool bBuffer = false;
};

// A capture source's own format, as its sound server runs it (0: not known).
struct SourceFormat {
    long long nRate = 0;
    long long nChannels = 0;
    long long nBits = 0;
};

// Takes the source's own rate, channels and sample size where the command
// line named none and the stream can carry them, so the server need not
// convert; a buffer not named then holds an eighth of a second, as the
// default one does at 44100 Hz.
void FollowSourceFormat(const SourceFormat& source, const StreamFormatGiven& given, StreamFormat& format);

// Bytes per second of the format.
long long BytesPerSecond(const StreamFormat& format);
// Milliseconds of sound one buffer holds.
double BufferMs(const StreamFormat& format);
