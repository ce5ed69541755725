#include "FloodSoak.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "SoakInterrupt.h"
#include "SpeakerFeed.h"
#include "VelmorinLibrary.h"
#include "audio_link/AudioMessages.h"
#include "os_support/LoopbackSockets.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kLinkRate = 12500000;  // bytes a second: 100 Mbit/s
// Applies only to the paced cases; the report gives unpaced ones a CPU figure without a verdict.
constexpr double kCpuGoalPercent = 10.0;
constexpr double kLogGoalKBps = 10.0;
constexpr size_t kBlockBytes = 16384;

enum class Flood { kNone, kRandom, kAcks, kJunkFrames, kNearPrefix };

struct FloodKind {
    const char* szName;
    Flood flood;
};

// A xorshift generator that advances the caller's state. The state must not be 0, because every
// step would then give 0 again.
uint32_t NextRandom(uint32_t& nState) {
    nState ^= nState << 13;
    nState ^= nState >> 17;
    nState ^= nState << 5;
    return nState;
}

// One block of the flood, whole frames where it has frames.
std::string FloodBlock(Flood flood, uint32_t& nRandom) {
    std::string strBlock;
    strBlock.reserve(kBlockBytes + 128);
    const std::string strPrefix(audio_msg::kCommandPrefix, audio_msg::kCommandPrefixBytes);
    while (strBlock.size() < kBlockBytes) {
        switch (flood) {
            case Flood::kNone:
                return strBlock;
            case Flood::kRandom:
                for (int i = 0; i < 4; ++i) strBlock.push_back(static_cast<char>(NextRandom(nRandom) >> 24));
                break;
            case Flood::kAcks: {
                uint8_t ack[audio_msg::kChunkAckPayloadBytes];
                audio_msg::EncodeChunkAck(NextRandom(nRandom), ack);
                strBlock += strPrefix;
                strBlock.push_back(static_cast<char>(audio_msg::CHUNK_ACK));
                strBlock.append(reinterpret_cast<const char*>(ack), sizeof ack);
                break;
            }
            case Flood::kNearPrefix:
                // The prefix without its last byte, again and again: a frame start never completes.
                strBlock.append(strPrefix, 0, strPrefix.size() - 1);
                break;
            case Flood::kJunkFrames: {
                // A chunk frame back at us, with a length no frame has, then junk.
                strBlock += strPrefix;
                strBlock.push_back(static_cast<char>(audio_msg::AUDIO_CHUNK));
                strBlock.append(36, '\xFF');
                for (int i = 0; i < 64; ++i) strBlock.push_back(static_cast<char>(NextRandom(nRandom)));
                break;
            }
        }
    }
    return strBlock;
}

bool WriteAll(int nFd, const char* pData, size_t nBytes) {
    while (nBytes > 0) {
        // write may accept only part of the data, so the loop carries on from where it stopped.
        const ssize_t n = write(nFd, pData, nBytes);
        if (n <= 0) return false;
        pData += n;
        nBytes -= static_cast<size_t>(n);
    }
    return true;
}

// The child: one connection, the version, then the flood at the rate (0:
// unpaced) while every byte the library sends is read and counted, until
// the parent ends it with SIGTERM. Writes the count to the pipe at the end.
[[noreturn]] void ServeFlood(int nListenFd, int nPipeFd, Flood flood, uint64_t nRate) {
    // Static because a lambda used as a signal handler cannot capture a local, and volatile
    // sig_atomic_t because the handler writes it while the loop reads it.
    static volatile sig_atomic_t s_bEnd = 0;
    signal(SIGTERM, [](int) { s_bEnd = 1; });
    const int nFd = accept(nListenFd, nullptr, nullptr);
    // _exit ends the forked child without running the exit handlers or flushing the stdio buffers
    // it inherited from the parent.
    if (nFd < 0) _exit(1);
    uint8_t version[audio_msg::kServerVerPayloadBytes];
    audio_msg::EncodeServerVer(audio_msg::kFramedChunkVersion, version);
    std::string strVersion(audio_msg::kCommandPrefix, audio_msg::kCommandPrefixBytes);
    strVersion.push_back(static_cast<char>(audio_msg::SERVER_VER));
    strVersion.append(reinterpret_cast<const char*>(version), sizeof version);
    uint64_t nReceived = 0, nSent = 0;
    char buffer[65536];
    // The announcement first, so the version answers it.
    while (nReceived < audio_msg::kStreamFormatBytes) {
        // Asks only for the bytes still missing from the announcement, so audio that follows it is
        // left for the main loop.
        const ssize_t n = recv(nFd, buffer, audio_msg::kStreamFormatBytes - nReceived, 0);
        if (n <= 0) _exit(1);
        nReceived += static_cast<uint64_t>(n);
    }
    if (send(nFd, strVersion.data(), strVersion.size(), MSG_NOSIGNAL) < 0) _exit(1);
    // A fixed seed, so each run of a case produces the same sequence of flood bytes.
    uint32_t nRandom = 0x9E3779B9u;
    std::string strBlock = FloodBlock(flood, nRandom);
    size_t nBlockAt = 0;
    const auto began = Clock::now();
    while (!s_bEnd) {
        const double dElapsed = std::chrono::duration<double>(Clock::now() - began).count();
        // Writing is allowed while less has been sent than the elapsed time permits: after 0.5 s
        // at 12500000 bytes a second that is 6250000 bytes. One send can overshoot by up to a
        // block, and the next ones then wait for the clock to catch up.
        const bool bMayWrite =
            flood != Flood::kNone && (nRate == 0 || static_cast<double>(nSent) < dElapsed * static_cast<double>(nRate));
        // Reading is watched even when writing is not due, so the library's audio keeps draining
        // and its sends are not held up by a full socket.
        pollfd watched{nFd, static_cast<short>(POLLIN | (bMayWrite ? POLLOUT : 0)), 0};
        // The 1 ms timeout brings the pacing check round again soon. A poll interrupted by SIGTERM
        // returns below 0, and the loop condition then sees s_bEnd.
        if (poll(&watched, 1, bMayWrite ? 50 : 1) < 0) continue;
        if (watched.revents & POLLIN) {
            const ssize_t n = recv(nFd, buffer, sizeof buffer, MSG_DONTWAIT);
            // The library has closed the connection; the counts are still written below.
            if (n == 0) break;
            if (n > 0) nReceived += static_cast<uint64_t>(n);
        }
        if (bMayWrite && (watched.revents & POLLOUT)) {
            // A send may take only part of the block, so nBlockAt remembers the place. The next
            // block is built once this one is all out, which keeps frames whole in the stream.
            const ssize_t n =
                send(nFd, strBlock.data() + nBlockAt, strBlock.size() - nBlockAt, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                nSent += static_cast<uint64_t>(n);
                nBlockAt += static_cast<size_t>(n);
                if (nBlockAt == strBlock.size()) {
                    strBlock = FloodBlock(flood, nRandom);
                    nBlockAt = 0;
                }
            }
        }
    }
    // Received first, then sent: RunCase reads the two numbers back in this order.
    const uint64_t counts[2] = {nReceived, nSent};
    WriteAll(nPipeFd, reinterpret_cast<const char*>(counts), sizeof counts);
    _exit(0);
}

// User plus system time of all threads in this process. The flooding child is a separate process,
// so its work is not included.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int64_t FileBytes(const std::string& strPath) {
    struct stat info {};
    return stat(strPath.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

// Runs one case from listening socket to finished figures. A failure to listen or fork returns
// early with strError set, and the report then prints that reason in place of the figures.
FloodCaseResult RunCase(const SoakSettings& settings, const VelmorinLibrary& library, const std::string& strLogPath,
                        const FloodKind& kind, uint64_t nRate) {
    FloodCaseResult result;
    result.strName = kind.szName;
    result.nRateBytesPerSecond = nRate;
    int nListenFd = loopback::OpenTcp();
    uint16_t nPort = 0;
    int pipeFds[2] = {-1, -1};
    if (nListenFd < 0 || !loopback::BindAnyPort(nListenFd, nPort) || !loopback::Listen(nListenFd, 4) ||
        pipe(pipeFds) != 0) {
        result.strError = "cannot listen on loopback";
        if (nListenFd >= 0) loopback::Close(nListenFd);
        return result;
    }
    // The socket is already listening before the fork, so the library can connect before the child
    // reaches accept; the connection waits in the backlog.
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        // Never returns, so the child cannot run on into the parent's code below.
        ServeFlood(nListenFd, pipeFds[1], kind.flood, nRate);
    }
    // Only the child may hold the write end; otherwise the read below would not see end of file if
    // the child exits without writing its counts.
    close(pipeFds[1]);
    loopback::Close(nListenFd);
    if (pid < 0) {
        result.strError = "cannot fork";
        close(pipeFds[0]);
        return result;
    }
    const int nStart = library.Start("127.0.0.1", nPort, static_cast<int>(SpeakerFeed::kRate),
                                     static_cast<int>(SpeakerFeed::kChannels), 16, settings.nBufferBytes);
    if (nStart != 0) result.strError = "StartVelmorin returned " + std::to_string(nStart);
    SoakSleep(1000);  // the flood is under way
    // Sampled after the first second, so the cost of starting the library is left out of the CPU
    // and log figures.
    const double dCpuBefore = CpuSeconds();
    const int64_t nLogBefore = FileBytes(strLogPath);
    const auto began = Clock::now();
    SoakSleep(settings.nFloodSeconds * 1000);
    const double dCpuAfter = CpuSeconds();
    const int64_t nLogAfter = FileBytes(strLogPath);
    result.dSeconds = std::chrono::duration<double>(Clock::now() - began).count();
    // The closing samples are already taken, so the work of stopping is not counted either.
    library.Stop();
    kill(pid, SIGTERM);
    uint64_t counts[2] = {0, 0};
    size_t nRead = 0;
    // A read may return part of the 16 bytes. If the child wrote nothing, both counts stay 0.
    while (nRead < sizeof counts) {
        const ssize_t n = read(pipeFds[0], reinterpret_cast<char*>(counts) + nRead, sizeof counts - nRead);
        if (n <= 0) break;
        nRead += static_cast<size_t>(n);
    }
    close(pipeFds[0]);
    waitpid(pid, nullptr, 0);
    const double dTotalSeconds = result.dSeconds + 1.0;  // the child counted from the start
    // 0.6 s of CPU time over 10 s gives 6 %. Several busy threads can take it above 100, as the
    // scale is one core.
    result.dCpuPercent = (dCpuAfter - dCpuBefore) / result.dSeconds * 100.0;
    result.dLogKBps = static_cast<double>(nLogAfter - nLogBefore) / result.dSeconds / 1000.0;
    result.dFloodMBps = static_cast<double>(counts[1]) / dTotalSeconds / 1e6;
    // Two bytes for each 16-bit sample; 48000 Hz with 2 channels, for example, would make 192000
    // bytes a second.
    const double dAudioPerSecond = SpeakerFeed::kRate * SpeakerFeed::kChannels * 2.0;
    result.dAudioShare = static_cast<double>(counts[0]) / (dAudioPerSecond * dTotalSeconds);
    return result;
}

}  // namespace

FloodSoakResult RunFloodSoak(const SoakSettings& settings, const VelmorinLibrary& library,
                             const std::string& strLogPath) {
    FloodSoakResult result;
    const FloodKind kinds[] = {{"no flood", Flood::kNone},
                               {"random bytes", Flood::kRandom},
                               {"acknowledgements", Flood::kAcks},
                               {"junk frames with huge lengths", Flood::kJunkFrames},
                               {"a near-prefix (the prefix without its last byte)", Flood::kNearPrefix}};
    for (const FloodKind& kind : kinds) {
        for (const uint64_t nRate : {kLinkRate, uint64_t{0}}) {
            if (SoakInterrupted()) return result;
            if (kind.flood == Flood::kNone && nRate == 0) continue;
            std::fprintf(stderr, "velmorin-soak: flood of %s, %s\n", kind.szName, nRate ? "12.5 MB/s" : "unpaced");
            result.vecCases.push_back(RunCase(settings, library, strLogPath, kind, nRate));
        }
    }
    return result;
}

std::string FloodSoakReport(const SoakSettings& settings, const FloodSoakResult& result) {
    std::ostringstream out;
    char szLine[256];
    out << "Floods from the projector while streaming (" << settings.nFloodSeconds << " s each, log at DEBUG):\n";
    uint32_t nMet = 0, nMissed = 0;
    for (const FloodCaseResult& c : result.vecCases) {
        // A case that could not be measured counts as neither met nor missed.
        if (!c.strError.empty()) {
            out << "  " << c.strName << ": not measured (" << c.strError << ")\n";
            continue;
        }
        const bool bPaced = c.nRateBytesPerSecond != 0;
        const bool bCpuMet = !bPaced || c.dCpuPercent <= kCpuGoalPercent;
        const bool bLogMet = c.dLogKBps <= kLogGoalKBps;
        const bool bSending = c.dAudioShare >= 0.9;
        std::snprintf(
            szLine, sizeof szLine,
            "  %s, %s: flood %.1f MB/s, CPU %.1f %% of a core%s, log %.2f KB/s (%s), audio arrived %.0f %% (%s)\n",
            c.strName.c_str(), bPaced ? "paced" : "unpaced", c.dFloodMBps, c.dCpuPercent,
            bPaced ? (bCpuMet ? " (met)" : " (MISSED)") : "", c.dLogKBps, bLogMet ? "met" : "MISSED",
            c.dAudioShare * 100.0, bSending ? "met" : "MISSED");
        out << szLine;
        // One missed goal is enough: 6 % CPU and full audio with 12 KB/s of log growth still
        // counts as missed.
        const bool bAll = bCpuMet && bLogMet && bSending;
        (bAll ? nMet : nMissed) += 1;
    }
    std::snprintf(szLine, sizeof szLine,
                  "  goals: CPU <= %.0f %% of a core at 12.5 MB/s, log growth <= %.0f KB/s, the stream keeps sending "
                  "(>= 90 %% of the audio): %u cases met, %u missed\n",
                  kCpuGoalPercent, kLogGoalKBps, nMet, nMissed);
    out << szLine;
    return out.str();
}
