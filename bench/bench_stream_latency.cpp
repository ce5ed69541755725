// Latency from a capture buffer's return to its arrival at the projector,
// timestamped inside this process, against a bare send and receive of the
// same frame size on loopback.
//   ours: the library's start sequence (velmorin_core, in-process) records
//     from the PulseAudio virtual speaker through the real ALSA source,
//     wrapped so that the read that fills a buffer writes the time into the
//     buffer's last bytes; the in-process projector emulator takes the time
//     of each chunk's arrival and reads the stamp back.
//   bare: in the same window, half a buffer period after each arrival, one
//     thread stamps a frame of the same size and sends it; another, blocked
//     in recv, takes the time when the whole frame is in.
// p50 and p99 of each and their ratios, per buffer size (48 kHz stereo).
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/StreamControl.h"
#include "audio_link/AudioMessages.h"
#include "os_support/LoopbackSockets.h"
#include "capture/CaptureDeviceList.h"
#include "capture/alsa/AlsaSource.h"
#include "projector/ProjectorEmulator.h"
#include "support/Flags.h"
#include "support/Report.h"
#include "support/SpeakerRig.h"
#include "support/Statistics.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kChannels = 2;
constexpr uint32_t kFrameBytes = 4;
constexpr uint64_t kStampMagic = 0x56454C4D5354414Dull;
constexpr size_t kStampBytes = 16;  // magic, then nanoseconds of the steady clock
constexpr size_t kFrameOverhead = audio_msg::kCommandPrefixBytes + 1 + audio_msg::kChunkHeaderBytes;

uint64_t NowNs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void WriteStamp(char* pEnd) {
    const uint64_t nNow = NowNs();
    std::memcpy(pEnd - kStampBytes, &kStampMagic, 8);
    std::memcpy(pEnd - 8, &nNow, 8);
}

// The stamp at the end of the bytes, 0 when there is none.
uint64_t ReadStamp(const char* pEnd) {
    uint64_t nMagic = 0, nStamp = 0;
    std::memcpy(&nMagic, pEnd - kStampBytes, 8);
    std::memcpy(&nStamp, pEnd - 8, 8);
    return nMagic == kStampMagic ? nStamp : 0;
}

// The ALSA stream, with the read that fills a buffer stamping it: that buffer
// goes to the sink right after this read.
class StampingStream : public ReadStream {
public:
    explicit StampingStream(std::unique_ptr<ReadStream> pInner) : m_pInner(std::move(pInner)) {}
    CaptureFailure Start() override { return m_pInner->Start(); }
    void Halt() override { m_pInner->Halt(); }
    int32_t Read(char* pData, uint32_t nBytes) override {
        const int32_t nRead = m_pInner->Read(pData, nBytes);
        if (nRead > 0 && static_cast<uint32_t>(nRead) == nBytes && nBytes >= kStampBytes) WriteStamp(pData + nRead);
        return nRead;
    }
    void InterruptRead() override { m_pInner->InterruptRead(); }

private:
    std::unique_ptr<ReadStream> m_pInner;
};

class StampingSource : public StreamSource {
public:
    ~StampingSource() override { Stop(); }
    std::vector<CaptureDeviceInfo> ListDevices() override { return m_alsa.ListDevices(); }
    std::string ListingName() override { return m_alsa.ListingName(); }
    CaptureFailure OpenStream(uint32_t nIndex, const CaptureFormat& format, uint32_t nBufferBytes, uint32_t nTimeoutMs,
                              std::unique_ptr<ReadStream>& pStream) override {
        std::unique_ptr<ReadStream> pInner;
        if (CaptureFailure failure = m_alsa.OpenStream(nIndex, format, nBufferBytes, nTimeoutMs, pInner))
            return failure;
        pStream = std::make_unique<StampingStream>(std::move(pInner));
        return nullptr;
    }

private:
    AlsaSource m_alsa;
};

// Latencies in microseconds, collected on the thread that sees the arrivals.
class LatencyLog {
public:
    void Add(double dMicroseconds) {
        std::lock_guard<std::mutex> guard(m_valuesLock);
        if (m_bOpen) m_vecValues.push_back(dMicroseconds);
    }
    void Open() {
        std::lock_guard<std::mutex> guard(m_valuesLock);
        m_bOpen = true;
    }
    std::vector<double> Close() {
        std::lock_guard<std::mutex> guard(m_valuesLock);
        m_bOpen = false;
        return m_vecValues;
    }

private:
    std::mutex m_valuesLock;
    bool m_bOpen = false;
    std::vector<double> m_vecValues;
};

// The bare baseline: a loopback connection (TCP_NODELAY) whose sender stamps
// and sends one frame of the given size whenever it is triggered, and whose
// receiver, blocked in recv, takes the time when the whole frame is in.
class BareProbe {
public:
    explicit BareProbe(size_t nFrameBytes) : m_vecFrame(nFrameBytes, 0x5A) {
        uint16_t nPort = 0;
        const int nListenFd = loopback::ListenOnFreePort(1, nPort);
        if (nListenFd >= 0) {
            m_nSendFd = loopback::ConnectNoDelay(nPort);
            if (m_nSendFd >= 0) m_nRecvFd = loopback::Accept(nListenFd);
            loopback::Close(nListenFd);
        }
        if (m_nRecvFd < 0) return;
        m_receiver = std::thread([this] { Receive(); });
        m_sender = std::thread([this] { SendWhenTriggered(); });
    }
    ~BareProbe() {
        {
            std::lock_guard<std::mutex> guard(m_triggerLock);
            m_bEnding = true;
        }
        m_cond.notify_all();
        if (m_sender.joinable()) m_sender.join();
        if (m_nSendFd >= 0) shutdown(m_nSendFd, SHUT_WR);  // ends the receiver
        if (m_receiver.joinable()) m_receiver.join();
        if (m_nSendFd >= 0) close(m_nSendFd);
        if (m_nRecvFd >= 0) close(m_nRecvFd);
    }
    bool Ok() const { return m_nRecvFd >= 0; }

    // One frame goes out at that time; a trigger still waiting is replaced.
    void TriggerAt(std::chrono::steady_clock::time_point at) {
        {
            std::lock_guard<std::mutex> guard(m_triggerLock);
            m_triggerAt = at;
            m_bTriggered = true;
        }
        m_cond.notify_one();
    }
    LatencyLog& Log() { return m_log; }

private:
    void SendWhenTriggered() {
        std::unique_lock<std::mutex> guard(m_triggerLock);
        for (;;) {
            m_cond.wait(guard, [this] { return m_bTriggered || m_bEnding; });
            if (m_bEnding) return;
            m_bTriggered = false;
            const auto at = m_triggerAt;
            guard.unlock();
            std::this_thread::sleep_until(at);
            WriteStamp(m_vecFrame.data() + m_vecFrame.size());
            const bool bSent = send(m_nSendFd, m_vecFrame.data(), m_vecFrame.size(), MSG_NOSIGNAL) ==
                               static_cast<ssize_t>(m_vecFrame.size());
            guard.lock();
            if (!bSent) return;
        }
    }
    void Receive() {
        std::vector<char> vecFrame(m_vecFrame.size());
        while (recv(m_nRecvFd, vecFrame.data(), vecFrame.size(), MSG_WAITALL) ==
               static_cast<ssize_t>(vecFrame.size())) {
            const uint64_t nNow = NowNs();
            const uint64_t nStamp = ReadStamp(vecFrame.data() + vecFrame.size());
            if (nStamp != 0 && nStamp <= nNow) m_log.Add(static_cast<double>(nNow - nStamp) / 1000.0);
        }
    }

    std::vector<char> m_vecFrame;
    int m_nSendFd = -1;
    int m_nRecvFd = -1;
    std::mutex m_triggerLock;
    std::condition_variable m_cond;
    bool m_bTriggered = false;
    bool m_bEnding = false;
    std::chrono::steady_clock::time_point m_triggerAt;
    LatencyLog m_log;
    std::thread m_receiver;
    std::thread m_sender;
};

// Ours, with the bare baseline in the same window: half a buffer period
// after each chunk's arrival (so the two never overlap) the probe sends a
// frame of the chunk's size. For dSeconds after the warm-up; false when the
// stream did not run.
bool MeasureLibrary(uint32_t nBufferMs, double dWarmUp, double dSeconds, std::vector<double>& vecOurs,
                    std::vector<double>& vecBare, std::string& strError) {
    const uint32_t nBufferBytes = kRate * kFrameBytes * nBufferMs / 1000;
    BareProbe bare(kFrameOverhead + nBufferBytes);
    if (!bare.Ok()) {
        strError = "the bare connection failed";
        return false;
    }
    LatencyLog log;
    projector::Options options;
    options.nKeepPcmBytes = 0;
    options.nMaxChunkRecords = 0;
    options.fnChunk = [&log, &bare, nBufferMs](const projector::ChunkRecord& record, const uint8_t* pAudio) {
        const uint64_t nNow = NowNs();
        if (record.nBytes < kStampBytes) return;
        const uint64_t nStamp = ReadStamp(reinterpret_cast<const char*>(pAudio) + record.nBytes);
        if (nStamp == 0 || nStamp > nNow) return;
        log.Add(static_cast<double>(nNow - nStamp) / 1000.0);
        bare.TriggerAt(std::chrono::steady_clock::now() + std::chrono::microseconds(nBufferMs * 500));
    };
    projector::ProjectorEmulator emulator(options);
    if (emulator.Start() <= 0) {
        strError = "the emulator did not start: " + emulator.StartError();
        return false;
    }
    const int32_t nStarted =
        RunStartSequence("127.0.0.1", emulator.Port(), kRate, kChannels, 16, static_cast<int32_t>(nBufferBytes));
    if (nStarted != START_OK) {
        RunStopSequence();
        strError = "the start sequence returned " + std::to_string(nStarted);
        return false;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(dWarmUp));
    log.Open();
    bare.Log().Open();
    std::this_thread::sleep_for(std::chrono::duration<double>(dSeconds));
    vecOurs = log.Close();
    RunStopSequence();
    emulator.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(nBufferMs));  // the last bare frame
    vecBare = bare.Log().Close();
    if (vecOurs.empty() || vecBare.empty()) {
        strError = "no stamped chunk arrived";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const Flags flags(argc, argv, {{"seconds", 20}, {"warmup", 1}},
                      "capture-buffer-returned to arrival latency of the library against a bare send and receive");
    const double dSeconds = flags.Number("seconds");
    const double dWarmUp = flags.Number("warmup");

    PrintSection("latency: capture buffer returned -> arrival at the projector, vs bare send+recv (48 kHz stereo)");
    SpeakerRig speaker;
    if (!speaker.Start(kRate, kChannels, 2 * (dWarmUp + dSeconds) + 10)) {
        PrintNote("skipped: " + speaker.Error());
        return 1;
    }
    StampingSource source;
    SetCaptureSourcesForTesting({&source});
    int nFailed = 0;
    for (const uint32_t nBufferMs : {20u, 100u}) {
        // Longer buffers: a longer window, so p99 rests on about as many chunks.
        const double dWindow = nBufferMs <= 20 ? dSeconds : 2 * dSeconds;
        std::vector<double> vecOurs, vecBare;
        std::string strError;
        if (!MeasureLibrary(nBufferMs, dWarmUp, dWindow, vecOurs, vecBare, strError)) {
            PrintNote("skipped " + std::to_string(nBufferMs) + " ms: " + strError);
            ++nFailed;
            continue;
        }
        const double dOurs50 = Percentile(vecOurs, 50), dOurs99 = Percentile(vecOurs, 99);
        const double dBare50 = Percentile(vecBare, 50), dBare99 = Percentile(vecBare, 99);
        const std::string strCase = std::to_string(nBufferMs) + " ms, " + std::to_string(vecOurs.size()) + " chunks";
        PrintFigure("latency " + strCase, "ours p50 " + Fixed(dOurs50, 0) + " us, p99 " + Fixed(dOurs99, 0) +
                                              " us; bare p50 " + Fixed(dBare50, 0) + " us, p99 " + Fixed(dBare99, 0) +
                                              " us");
        auto fnOver = [](const std::vector<double>& vecValues) {
            return std::to_string(std::count_if(vecValues.begin(), vecValues.end(), [](double d) { return d > 1000; }));
        };
        PrintFigure("  max, over 1 ms", "ours " + Fixed(*std::max_element(vecOurs.begin(), vecOurs.end()), 0) +
                                            " us, " + fnOver(vecOurs) + "x; bare " +
                                            Fixed(*std::max_element(vecBare.begin(), vecBare.end()), 0) + " us, " +
                                            fnOver(vecBare) + "x");
        PrintGoal("  p50 ratio " + std::to_string(nBufferMs) + " ms", Fixed(dOurs50 / dBare50, 2), "<= 2x",
                  dOurs50 <= 2 * dBare50);
        PrintGoal("  p99 ratio " + std::to_string(nBufferMs) + " ms", Fixed(dOurs99 / dBare99, 2), "<= 5x",
                  dOurs99 <= 5 * dBare99);
    }
    SetCaptureSourcesForTesting({});
    return nFailed == 0 ? 0 : 1;
}
