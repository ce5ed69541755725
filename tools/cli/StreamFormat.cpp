/*
 * Checks the format values of the command line, then fits the format to the captured source, and
 * derives byte rate and buffer time from the result. ReadStreamFormat collects problems instead of
 * stopping at the first, and FollowSourceFormat later changes only what was not named.
 */
#include "StreamFormat.h"

#include "CommandLine.h"

namespace {

void Read(const char* szOption, const std::string& strText, long long nMin, long long nMax, const std::string& strTakes,
          long long& nValue, std::vector<std::string>& vecProblems) {
    if (strText.empty()) return;
    if (!ParseInt(strText, nMin, nMax, nValue)) {
        vecProblems.push_back(std::string(szOption) + " " + strText + ": " + strTakes);
    }
}

}  // namespace

std::vector<std::string> ReadStreamFormat(const std::string& strRate, const std::string& strChannels,
                                          const std::string& strBits, const std::string& strBuffer,
                                          StreamFormat& format) {
    std::vector<std::string> vecProblems;
    Read("--rate", strRate, kMinRate, kMaxRate,
         "a stream runs at " + std::to_string(kMinRate) + " to " + std::to_string(kMaxRate) +
             " samples per second (44100 and 48000 are usual)",
         format.nRate, vecProblems);
    Read("--channels", strChannels, 1, kMaxChannels, "a stream has 1 to " + std::to_string(kMaxChannels) + " channels",
         format.nChannels, vecProblems);
    if (!strBits.empty()) {
        // Parsed into a local first, because the range alone is not enough: 12 lies within 8 to 32
        // but 12 % 8 is 4, so it is reported and format.nBits stays as it was.
        long long nBits = 0;
        if (ParseInt(strBits, 8, 32, nBits) && nBits % 8 == 0) {
            format.nBits = nBits;
        } else {
            vecProblems.push_back("--bits " + strBits + ": the library records 8, 16, 24 or 32 bits per sample");
        }
    }
    // Must come after channels and bits are read, as they set the smallest buffer: 6 channels at
    // 24 bits make 6 * 3 = 18 bytes.
    const long long nFrameBytes = format.nChannels * (format.nBits / 8);
    Read("--buffer", strBuffer, nFrameBytes, kMaxBufferBytes,
         "a buffer holds from one frame (" + std::to_string(nFrameBytes) + " bytes in this format) to " +
             std::to_string(kMaxBufferBytes) + " bytes",
         format.nBufferBytes, vecProblems);
    return vecProblems;
}

void FollowSourceFormat(const SourceFormat& source, const StreamFormatGiven& given, StreamFormat& format) {
    const StreamFormat before = format;
    if (!given.bRate && source.nRate >= kMinRate && source.nRate <= kMaxRate) format.nRate = source.nRate;
    if (!given.bChannels && source.nChannels >= 1 && source.nChannels <= kMaxChannels) {
        format.nChannels = source.nChannels;
    }
    if (!given.bBits && (source.nBits == 8 || source.nBits == 16 || source.nBits == 24 || source.nBits == 32)) {
        format.nBits = source.nBits;
    }
    const bool bChanged =
        format.nRate != before.nRate || format.nChannels != before.nChannels || format.nBits != before.nBits;
    // A buffer the command line named must still hold a frame.
    if (given.bBuffer && format.nBufferBytes < format.nChannels * (format.nBits / 8)) {
        // All three values go back together. With a named buffer of 4 bytes, a 6-channel 16-bit
        // source would need 12 per frame, so the stream stays at stereo.
        format = before;
        return;
    }
    // Dividing the rate first keeps whole frames: 44100 / 8 gives 5512, times 6 channels and 2
    // bytes is 66144. An unchanged format keeps its buffer size.
    if (!given.bBuffer && bChanged) format.nBufferBytes = format.nRate / 8 * format.nChannels * (format.nBits / 8);
}

long long BytesPerSecond(const StreamFormat& format) { return format.nRate * format.nChannels * (format.nBits / 8); }

double BufferMs(const StreamFormat& format) {
    // The default format gives 1000 * 22050 / 176400 = 125 ms.
    return 1000.0 * static_cast<double>(format.nBufferBytes) / static_cast<double>(BytesPerSecond(format));
}
