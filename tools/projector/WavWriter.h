#pragma once
// Writes PCM bytes as a standard RIFF/WAVE file (format tag 1) and keeps the
// RIFF and data sizes in the header up to date.
#include <cstdint>
#include <cstdio>
#include <string>

namespace projector {

struct PcmFormat {
    uint32_t nSampleRate = 44100;
    uint16_t nChannels = 2;
    uint16_t nBitsPerSample = 16;
    bool operator==(const PcmFormat& other) const {
        return nSampleRate == other.nSampleRate && nChannels == other.nChannels &&
               nBitsPerSample == other.nBitsPerSample;
    }
    bool operator!=(const PcmFormat& other) const { return !(*this == other); }
};

class WavWriter {
public:
    // Largest data size whose RIFF size (with a pad byte) still fits 32 bits.
    static constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36 - 1;

    WavWriter() = default;
    ~WavWriter() { Close(); }
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Whether an announced format can be written as integer PCM: 1..65535
    // channels, 8/16/24/32 bits, a rate above 0, and block size and byte rate
    // that fit the header. strWhy says what is wrong otherwise.
    static bool Describable(uint32_t nSampleRate, uint32_t nChannels, uint32_t nBitsPerSample, std::string& strWhy);

    // Creates or truncates the file and writes a header with no data.
    bool Open(const std::string& strPath, const PcmFormat& format);
    // Changes the format; only before any data was written.
    bool SetFormat(const PcmFormat& format);
    // Appends bytes; false on a write error or at the size limit (nothing more is written then).
    bool Append(const uint8_t* pBytes, size_t nBytes);
    // Writes the current sizes into the header and flushes.
    bool UpdateSizes();
    // Adds the pad byte of an odd data size, fixes the sizes and closes. True if every write succeeded.
    bool Close();

    bool IsOpen() const { return m_pFile != nullptr; }
    uint64_t DataBytes() const { return m_nDataBytes; }
    const PcmFormat& Format() const { return m_format; }
    const std::string& Path() const { return m_strPath; }
    const std::string& Error() const { return m_strError; }

private:
    bool WriteHeader(uint32_t nRiffBytes);
    bool Fail(const std::string& strWhat);

    std::FILE* m_pFile = nullptr;
    std::string m_strPath;
    PcmFormat m_format;
    uint64_t m_nDataBytes = 0;
    std::string m_strError;
};

}  // namespace projector
