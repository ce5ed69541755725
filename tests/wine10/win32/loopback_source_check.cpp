// The library's loopback source against the system's real loopback: records
// what plays into the default render endpoint and checks it against the
// signal that was played, sample for sample.
//   loopback_source_check make REF.raw SECONDS   writes the signal: 48000 Hz,
//       16-bit stereo, a ramp on the left and noise on the right
//   loopback_source_check record REF.raw SECONDS records for SECONDS through
//       the source in the signal's format; passes when the whole signal came,
//       unchanged, at one offset
//   loopback_source_check match REF.raw GOT.raw  passes when GOT (the same
//       format) holds the whole signal unchanged at one offset
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/loopback/LoopbackSource.h"

namespace {

constexpr uint32_t kRate = 48000;

std::vector<int16_t> MakeSignal(uint32_t nFrames) {
    std::vector<int16_t> samples;
    samples.reserve(size_t{nFrames} * 2);
    uint32_t nNoise = 12345;
    for (uint32_t i = 0; i < nFrames; ++i) {
        samples.push_back(static_cast<int16_t>(static_cast<int32_t>((i * 37u) % 30000u) - 15000));
        nNoise = nNoise * 1103515245u + 12345u;
        samples.push_back(static_cast<int16_t>((nNoise >> 16) % 40000u) - 20000);
    }
    return samples;
}

class Collector final : public CaptureSink {
public:
    void OnCapturedData(const char* pData, uint32_t nBytes) override {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_bytes.append(pData, nBytes);
    }
    std::string Bytes() {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_bytes;
    }

private:
    std::mutex m_lock;
    std::string m_bytes;
};

bool ReadSamples(const char* szFile, std::vector<int16_t>& samples) {
    FILE* pFile = std::fopen(szFile, "rb");
    if (pFile == nullptr) return false;
    int16_t buf[4096];
    size_t nRead = 0;
    while ((nRead = std::fread(buf, 2, 4096, pFile)) > 0) samples.insert(samples.end(), buf, buf + nRead);
    std::fclose(pFile);
    return true;
}

// 0 when got holds all of ref at one offset.
int Match(const std::vector<int16_t>& ref, const std::vector<int16_t>& got) {
    for (size_t nAt = 0; nAt + ref.size() <= got.size(); nAt += 2) {
        if (got[nAt] != ref[0] || got[nAt + 1] != ref[1]) continue;
        size_t nSame = 0;
        while (nSame < ref.size() && got[nAt + nSame] == ref[nSame]) ++nSame;
        if (nSame == ref.size()) {
            std::printf("check: all %zu frames came unchanged at frame %zu\n", ref.size() / 2, nAt / 2);
            return 0;
        }
        std::printf("check: frames differ at %zu of the signal from frame %zu on\n", nSame / 2, nAt / 2);
        return 1;
    }
    std::printf("check: the signal's start never came whole\n");
    return 1;
}

int Record(const char* szRef, double dSeconds) {
    std::vector<int16_t> ref;
    if (!ReadSamples(szRef, ref) || ref.size() < 2) return std::printf("check: cannot read %s\n", szRef), 2;

    LoopbackSource source(0);
    const std::vector<CaptureDeviceInfo> devices = source.ListDevices();
    if (devices.empty()) return std::printf("check: no loopback device listed\n"), 1;
    std::printf("device: %s\n", devices[0].strName.c_str());
    CaptureFormat format;
    format.nSamplesPerSec = kRate;
    format.nChannels = 2;
    format.nBitsPerSample = 16;
    Collector sink;
    CaptureFailure failure = source.Open(0, format, kRate * 4 / 50);
    if (failure == nullptr) failure = source.Start(&sink);
    if (failure != nullptr) return std::printf("check: %s\n", failure), 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(dSeconds * 1000)));
    source.Stop();

    const std::string bytes = sink.Bytes();
    std::vector<int16_t> got(bytes.size() / 2);
    std::memcpy(got.data(), bytes.data(), got.size() * 2);
    std::printf("recorded: %zu frames in %.1f s\n", got.size() / 2, dSeconds);
    return Match(ref, got);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return std::printf("usage: loopback_source_check make|record|match REF.raw SECONDS|GOT.raw\n"), 2;
    const double dSeconds = std::atof(argv[3]);
    if (std::strcmp(argv[1], "make") == 0) {
        const std::vector<int16_t> signal = MakeSignal(static_cast<uint32_t>(dSeconds * kRate));
        FILE* pOut = std::fopen(argv[2], "wb");
        if (pOut == nullptr) return 2;
        const bool bWritten = std::fwrite(signal.data(), 2, signal.size(), pOut) == signal.size();
        return std::fclose(pOut) == 0 && bWritten ? 0 : 2;
    }
    if (std::strcmp(argv[1], "match") == 0) {
        std::vector<int16_t> ref;
        std::vector<int16_t> got;
        if (!ReadSamples(argv[2], ref) || ref.size() < 2 || !ReadSamples(argv[3], got)) return 2;
        return Match(ref, got);
    }
    return Record(argv[2], dSeconds);
}
