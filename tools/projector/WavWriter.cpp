/*
 * Stores PCM behind a 44-byte RIFF header that is rewritten in place as the data grows. Open
 * writes a header for an empty file, SetFormat may replace it until data arrives, Append adds and
 * counts bytes, and UpdateSizes and Close put that count into the header. The first failure stays
 * in m_strError and stops further appends until the next Open.
 */
#include "projector/WavWriter.h"

#include <cerrno>
#include <cstring>

#include "projector/WavFile.h"

namespace projector {

namespace {

constexpr size_t kHeaderBytes = 44;

void PutLe32(uint8_t* p, uint32_t nValue) {
    p[0] = static_cast<uint8_t>(nValue);
    p[1] = static_cast<uint8_t>(nValue >> 8);
    p[2] = static_cast<uint8_t>(nValue >> 16);
    p[3] = static_cast<uint8_t>(nValue >> 24);
}

void PutLe16(uint8_t* p, uint16_t nValue) {
    p[0] = static_cast<uint8_t>(nValue);
    p[1] = static_cast<uint8_t>(nValue >> 8);
}

// A chunk or form tag: its characters without the terminating zero.
template <size_t N>
void PutTag(uint8_t* p, const char (&szTag)[N]) {
    std::memcpy(p, szTag, N - 1);
}

}  // namespace

bool WavWriter::Describable(uint32_t nSampleRate, uint32_t nChannels, uint32_t nBitsPerSample, std::string& strWhy) {
    if (nSampleRate == 0) {
        strWhy = "sample rate 0";
    } else if (nChannels == 0 || nChannels > 0xFFFF) {
        strWhy = "channel count " + std::to_string(nChannels);
    } else if (nBitsPerSample != 8 && nBitsPerSample != 16 && nBitsPerSample != 24 && nBitsPerSample != 32) {
        strWhy = std::to_string(nBitsPerSample) + " bits per sample";
    } else {
        // Computed in 64 bits so the comparisons see the true product. The block size must fit a
        // 16-bit header field and the byte rate a 32-bit one.
        const uint64_t nBlock = static_cast<uint64_t>(nChannels) * (nBitsPerSample / 8);
        if (nBlock > 0xFFFF || nBlock * nSampleRate > 0xFFFFFFFFull) {
            strWhy = "block size or byte rate too large for a WAV header";
        } else {
            strWhy.clear();
            return true;
        }
    }
    return false;
}

// Keeps only the first error and returns false so callers can return it directly. Call it right
// after the failing operation, while errno still belongs to it.
bool WavWriter::Fail(const std::string& strWhat) {
    if (m_strError.empty()) m_strError = strWhat + " " + m_strPath + ": " + std::strerror(errno);
    return false;
}

bool WavWriter::Open(const std::string& strPath, const PcmFormat& format) {
    // Finishes an earlier file while its path and byte count are still in place; the lines below
    // reset them.
    Close();
    m_strPath = strPath;
    m_format = format;
    m_nDataBytes = 0;
    m_strError.clear();
    m_pFile = CreateWavFile(strPath);
    if (!m_pFile) return Fail("cannot create");
    // 36 is the RIFF size of an empty file: the 44 header bytes less the 8 of the RIFF tag and
    // size.
    if (WriteHeader(36)) return true;
    std::fclose(m_pFile);
    m_pFile = nullptr;
    return false;
}

bool WavWriter::SetFormat(const PcmFormat& format) {
    // Bytes already stored would be read in the wrong format if the header changed under them.
    if (!m_pFile || m_nDataBytes != 0) return false;
    m_format = format;
    return WriteHeader(36);
}

bool WavWriter::WriteHeader(uint32_t nRiffBytes) {
    const uint16_t nBlock = static_cast<uint16_t>(m_format.nChannels * (m_format.nBitsPerSample / 8));
    uint8_t header[kHeaderBytes];
    PutTag(header, "RIFF");
    PutLe32(header + 4, nRiffBytes);
    PutTag(header + 8, "WAVEfmt ");
    PutLe32(header + 16, 16);
    PutLe16(header + 20, 1);  // integer PCM
    PutLe16(header + 22, m_format.nChannels);
    PutLe32(header + 24, m_format.nSampleRate);
    PutLe32(header + 28, m_format.nSampleRate * nBlock);
    PutLe16(header + 32, nBlock);
    PutLe16(header + 34, m_format.nBitsPerSample);
    PutTag(header + 36, "data");
    PutLe32(header + 40, static_cast<uint32_t>(m_nDataBytes));
    // Returning to the end matters: the next Append continues there instead of overwriting audio.
    if (std::fseek(m_pFile, 0, SEEK_SET) != 0 || std::fwrite(header, 1, kHeaderBytes, m_pFile) != kHeaderBytes ||
        std::fseek(m_pFile, 0, SEEK_END) != 0) {
        return Fail("cannot write");
    }
    return true;
}

bool WavWriter::Append(const uint8_t* pBytes, size_t nBytes) {
    if (!m_pFile || !m_strError.empty()) return false;
    // A block that would pass the limit is refused whole.
    if (m_nDataBytes + nBytes > kMaxDataBytes) {
        m_strError = "WAV size limit of 4 GiB reached in " + m_strPath + "; later audio is not written";
        return false;
    }
    if (std::fwrite(pBytes, 1, nBytes, m_pFile) != nBytes) return Fail("cannot write");
    m_nDataBytes += nBytes;
    return true;
}

bool WavWriter::UpdateSizes() {
    if (!m_pFile) return false;
    // An odd data size counts its pad byte here: 5 data bytes give a RIFF size of 42.
    const bool bOk =
        WriteHeader(static_cast<uint32_t>(36 + m_nDataBytes + (m_nDataBytes & 1))) && std::fflush(m_pFile) == 0;
    return bOk || Fail("cannot write");
}

bool WavWriter::Close() {
    if (!m_pFile) return m_strError.empty();
    bool bOk = true;
    if (m_nDataBytes & 1) {
        // RIFF chunks are padded to an even size; the data size stays the real one.
        bOk = std::fputc(0, m_pFile) != EOF;
    }
    // The call comes first in the expression so that the sizes are written even if padding failed.
    bOk = UpdateSizes() && bOk;
    bOk = (std::fclose(m_pFile) == 0) && bOk;
    m_pFile = nullptr;
    if (!bOk) Fail("cannot write");
    return bOk && m_strError.empty();
}

}  // namespace projector
