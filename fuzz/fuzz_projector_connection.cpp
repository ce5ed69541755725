// Fuzzes the emulator's connection handling as a sender drives it: the
// announcement, chunk messages in every form, stray and cut bytes, the
// answers (version, acknowledgements, stray bytes) and the end of the
// connection by the sender's close, while the sender reads what it gets.
// Input: one byte choosing the options (version, acknowledgement pattern,
// stray bytes, close after a few chunks), then the bytes the sender sends
// before it closes its side.
// Checks: the connection ends and closes its socket, every chunk it passes on
// lies within the bytes sent, and its counters agree with what it passed on.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "FuzzCheck.h"
#include "projector/ConnectionHost.h"
#include "projector/ProjectorConnection.h"
#include "projector/ProjectorOptions.h"

namespace {

using namespace projector;

// The emulator's side: a clock, no end unless the input runs too long, and
// the checks of what the connection passes on.
class CheckingHost : public ConnectionHost {
public:
    explicit CheckingHost(size_t nInputBytes) : m_nInputBytes(nInputBytes) {}
    uint32_t ElapsedMs() const override {
        return static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start).count());
    }
    // A sender that closed is always seen within this; past it the run ends.
    bool RunEnding() override { return ElapsedMs() > 5000; }
    bool TakeDropRequest() override { return false; }
    bool RestartDue() override { return false; }
    Socket* ListenerToWatch() override { return nullptr; }
    void OnStatsChanged(const ConnectionStats&) override {}
    void OnAnnounced(const ConnectionStats&, bool) override { ++m_nAnnounced; }
    void OnChunk(const ConnectionStats& stats, const ChunkRecord& record, const uint8_t* pAudio) override {
        FUZZ_CHECK(m_nAnnounced == 1, "a chunk before or without one announcement");
        FUZZ_CHECK(record.nBytes <= m_nInputBytes, "a chunk longer than the input");
        FUZZ_CHECK(record.nBytes == 0 || pAudio != nullptr, "a chunk without its audio");
        m_nAudioBytes += record.nBytes;
        ++m_nChunks;
        FUZZ_CHECK(stats.nChunks == m_nChunks, "the chunk count differs from the chunks passed on");
        FUZZ_CHECK(m_nAudioBytes <= m_nInputBytes, "more audio than input");
        // Touch every byte: the audio must lie in readable memory.
        volatile uint8_t bySum = 0;
        for (uint32_t i = 0; i < record.nBytes; ++i) bySum = static_cast<uint8_t>(bySum + pAudio[i]);
    }
    void OnProblem(const ConnectionStats&, const std::string& strText) override {
        FUZZ_CHECK(!strText.empty(), "a problem without its text");
    }
    void OnNotice(const ConnectionStats&, const std::string&) override {}

    uint64_t Chunks() const { return m_nChunks; }
    uint64_t AudioBytes() const { return m_nAudioBytes; }

private:
    const size_t m_nInputBytes;
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    uint32_t m_nAnnounced = 0;
    uint64_t m_nChunks = 0;
    uint64_t m_nAudioBytes = 0;
};

Options OptionsOf(uint8_t byChoice) {
    Options options;
    options.nVersion = (byChoice & 0x01) != 0 ? kNoVersion : ((byChoice & 0x02) != 0 ? 4095 : 4096);
    switch ((byChoice >> 2) & 0x03) {
        case 0:
            options.ackMode = AckMode::kEveryChunk;
            break;
        case 1:
            options.ackMode = AckMode::kFirstOnly;
            break;
        case 2:
            options.ackMode = AckMode::kNone;
            break;
        default:
            options.ackMode = AckMode::kEveryNth;
            options.nAckEvery = 3;
            break;
    }
    if ((byChoice & 0x10) != 0) options.nStrayBytes = 2;
    if ((byChoice & 0x20) != 0) options.nCloseAfterChunks = 3;
    options.nSilentCloseMs = 0;  // the sender's close ends every input
    return options;
}

// The sender: sends the input, closes its side, then reads the answers until
// the connection's end.
void RunSender(int fd, const uint8_t* pData, size_t nSize) {
    size_t nSent = 0;
    while (nSent < nSize) {
        const ssize_t n = send(fd, pData + nSent, nSize - nSent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the connection ended first
        nSent += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    char buffer[4096];
    while (true) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize == 0) return 0;
    const Options options = OptionsOf(pData[0]);
    int fds[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "no socket pair");
    std::thread sender(RunSender, fds[1], pData + 1, nSize - 1);
    CheckingHost host(nSize);
    ConnectionStats stats;
    {
        ProjectorConnection connection(Socket(fds[0]), 1, "fuzz", options, true, host);
        connection.Serve();
        stats = connection.Stats();
    }
    sender.join();
    FUZZ_CHECK(fcntl(fds[0], F_GETFD) == -1 && errno == EBADF, "the connection left its socket open");
    FUZZ_CHECK(!stats.bOpen && !stats.strEnd.empty(), "the connection ended without its reason");
    FUZZ_CHECK(stats.strEnd != "run ended", "a closed sender was not seen");
    FUZZ_CHECK(stats.nChunks == host.Chunks(), "the final chunk count differs");
    FUZZ_CHECK(stats.nBytes == host.AudioBytes(), "the final byte count differs");
    return 0;
}
