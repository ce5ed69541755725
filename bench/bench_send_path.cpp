// The library's send path against a plain send loop: AudioLink::SendAudioChunk
// (velmorin_core, framed chunk form, logging off) and a loop of send() of
// frames of the same size (prefix 8 + code 1 + header 36 + payload), both into
// one draining reader thread on loopback, TCP_NODELAY on both. The repetitions
// alternate between the two, each waits until the reader has everything, and
// the figures are medians: throughput of each and the median of the paired
// ratios (library / plain).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_link/AudioLink.h"
#include "audio_link/AudioMessages.h"
#include "os_support/LoopbackSockets.h"
#include "support/DrainingReader.h"
#include "support/Flags.h"
#include "support/Report.h"
#include "support/Statistics.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kFrameOverhead = audio_msg::kCommandPrefixBytes + 1 + audio_msg::kChunkHeaderBytes;

// Joins the transport's threads before the link part goes; tells whether the
// projector's version switched the link to the framed chunk form.
class SendLink : public AudioLink {
public:
    ~SendLink() override { CloseAndJoinThreads(); }
    bool Framed() const { return m_wServerVer >= audio_msg::kFramedChunkVersion; }
};

// A plain blocking TCP client with the library's socket option.
class PlainSender {
public:
    explicit PlainSender(uint16_t nPort) : m_nFd(loopback::ConnectNoDelay(nPort)) {}
    ~PlainSender() {
        if (m_nFd >= 0) loopback::Close(m_nFd);
    }
    bool Ok() const { return m_nFd >= 0; }
    bool Send(const char* pData, size_t nLength) const {
        size_t nSent = 0;
        while (nSent < nLength) {
            const int64_t n = loopback::Send(m_nFd, pData + nSent, nLength - nSent);
            if (n <= 0) return false;
            nSent += static_cast<size_t>(n);
        }
        return true;
    }

private:
    int m_nFd = -1;
};

struct Measurement {
    double dBytesPerSecond = 0;
    bool bOk = false;
};

// Sends nFrames with fnSend and waits until the reader has them all.
template <typename SendFn>
Measurement Measure(const DrainingReader& reader, size_t nConnection, uint64_t nFrames, size_t nFrameBytes,
                    SendFn fnSend) {
    const uint64_t nTarget = reader.Bytes(nConnection) + nFrames * nFrameBytes;
    const auto start = Clock::now();
    for (uint64_t i = 0; i < nFrames; ++i) {
        if (!fnSend()) return {};
    }
    if (!reader.WaitForBytes(nConnection, nTarget, 30000)) return {};
    const double dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {static_cast<double>(nFrames * nFrameBytes) / dSeconds, true};
}

std::string MiBps(double dBytesPerSecond) { return Fixed(dBytesPerSecond / (1024.0 * 1024.0), 0) + " MiB/s"; }

}  // namespace

int main(int argc, char** argv) {
    const Flags flags(argc, argv, {{"repetitions", 21}, {"ms", 100}},
                      "send path (AudioLink::SendAudioChunk) against a plain send loop");
    const int nRepetitions = static_cast<int>(flags.Number("repetitions"));
    const double dTargetSeconds = flags.Number("ms") / 1000.0;

    PrintSection("send path vs plain send loop (loopback, draining readers)");
    if (std::filesystem::exists("Velmorin.log")) PrintNote("Velmorin.log exists here: the library logs every send");

    // Connection 0 is the link's, 1 the plain sender's.
    DrainingReader reader(DrainingReader::VersionFrame());
    SendLink link;
    std::vector<uint16_t> vecPort{reader.Port()};
    if (link.OpenConnect("127.0.0.1", vecPort, false, 5) != 0 || link.SendStreamFormat(48000, 2, 16) != 0 ||
        !link.Framed()) {
        std::fprintf(stderr, "bench_send_path: the link did not connect in the framed form\n");
        return 1;
    }
    PlainSender plain(reader.Port());
    if (!plain.Ok() || !reader.WaitForConnections(2, 5000)) {
        std::fprintf(stderr, "bench_send_path: the plain sender did not connect\n");
        return 1;
    }

    bool bAllMet = true;
    for (const uint32_t nPayload : {1024u, 22u * 1024u, 64u * 1024u}) {
        const size_t nFrameBytes = kFrameOverhead + nPayload;
        const std::vector<char> vecAudio(nPayload, 0x5A);
        std::vector<char> vecFrame(nFrameBytes, 0x5A);
        std::copy(audio_msg::kCommandPrefix, audio_msg::kCommandPrefix + audio_msg::kCommandPrefixBytes,
                  vecFrame.begin());
        vecFrame[audio_msg::kCommandPrefixBytes] = static_cast<char>(audio_msg::AUDIO_CHUNK);
        auto fnLink = [&] { return link.SendAudioChunk(nPayload, vecAudio.data()) == 0; };
        auto fnPlain = [&] { return plain.Send(vecFrame.data(), vecFrame.size()); };

        // Frames per measurement from a short warm-up of each, so one takes about the target time.
        const Measurement warmLink = Measure(reader, 0, 2000, nFrameBytes, fnLink);
        const Measurement warmPlain = Measure(reader, 1, 2000, nFrameBytes, fnPlain);
        if (!warmLink.bOk || !warmPlain.bOk) {
            std::fprintf(stderr, "bench_send_path: a send failed\n");
            return 1;
        }
        const double dRate = std::max(warmLink.dBytesPerSecond, warmPlain.dBytesPerSecond);
        const uint64_t nFrames =
            std::max<uint64_t>(200, static_cast<uint64_t>(dRate * dTargetSeconds / static_cast<double>(nFrameBytes)));

        std::vector<double> vecLink, vecPlain, vecRatios;
        for (int nRep = 0; nRep < nRepetitions; ++nRep) {
            Measurement mLink, mPlain;
            if (nRep % 2 == 0) {
                mLink = Measure(reader, 0, nFrames, nFrameBytes, fnLink);
                mPlain = Measure(reader, 1, nFrames, nFrameBytes, fnPlain);
            } else {
                mPlain = Measure(reader, 1, nFrames, nFrameBytes, fnPlain);
                mLink = Measure(reader, 0, nFrames, nFrameBytes, fnLink);
            }
            if (!mLink.bOk || !mPlain.bOk) {
                std::fprintf(stderr, "bench_send_path: a send failed\n");
                return 1;
            }
            vecLink.push_back(mLink.dBytesPerSecond);
            vecPlain.push_back(mPlain.dBytesPerSecond);
            vecRatios.push_back(mLink.dBytesPerSecond / mPlain.dBytesPerSecond);
        }
        const double dRatio = Median(vecRatios);
        const bool bMet = dRatio >= 0.95;
        bAllMet = bAllMet && bMet;
        const std::string strName =
            "send " + std::to_string(nPayload / 1024) + " KiB (frame " + std::to_string(nFrameBytes) + " B)";
        PrintGoal(strName,
                  "library " + MiBps(Median(vecLink)) + ", plain " + MiBps(Median(vecPlain)) + ", ratio " +
                      Fixed(dRatio, 2) + " (IQR " + Fixed(Percentile(vecRatios, 25), 2) + "-" +
                      Fixed(Percentile(vecRatios, 75), 2) + ")",
                  ">= 0.95x", bMet);
    }
    PrintNote(std::to_string(nRepetitions) + " alternating repetitions of about " + Fixed(dTargetSeconds * 1000, 0) +
              " ms each; medians; ratio = median of the paired ratios, IQR their quartiles");
    link.CloseConnect();
    return 0;
}
