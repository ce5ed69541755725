// Protects the host against a projector that ends, floods or lies, and against
// a stop that races a start: the real .so loaded like a host loads it. A stop
// from another thread ends a start under way at once, with nothing sent after
// it; no acknowledgement value makes flow control drop audio; a projector that
// goes away during the version wait leaves the framing alone; port 0 fails at
// once; and a stop writes no error of its own making. On Linux and, through
// Velmorin.dll, under Wine.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os_support/LoopbackSockets.h"
#ifdef _WIN32
#include "platform/WaveIn.h"
#endif
#include "projector/ChunkStreamParser.h"
#include "projector/ProjectorEmulator.h"
#ifndef _WIN32
#include "support/AlsaVirtualMic.h"
#endif
#include "support/Emulators.h"
#include "support/FramePattern.h"
#include "support/HostLibrary.h"
#include "support/LogCapture.h"
#include "support/LoggingLibrary.h"
#include "support/LoopbackPeer.h"
#include "support/ProjectorWire.h"
#include "support/RefusingPort.h"
#include "support/WaitUntil.h"

namespace {

constexpr int kBufferBytes = 17640;  // 0.1 s of 44100 Hz stereo 16-bit

using Clock = std::chrono::steady_clock;

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A projector that sends its version and acknowledges every chunk at once
// with one fixed value, keeping the audio it received.
class FixedAckProjector {
public:
    explicit FixedAckProjector(uint32_t nAckValue) : m_nAckValue(nAckValue), m_thread([this] { Serve(); }) {}
    ~FixedAckProjector() {
        m_bStop = true;
        m_thread.join();
    }
    uint16_t Port() const { return m_peer.Port(); }
    size_t Chunks() const { return m_nChunks; }
    std::string Audio() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_strAudio;
    }

private:
    void Serve() {
        while (!m_bStop && !m_peer.Accept(100)) {
        }
        projector::ChunkStreamParser parser;
        while (!m_bStop) {
            if (!loopback::WaitReadable(m_peer.PeerFd(), 50)) continue;
            uint8_t* pFree = parser.FreeSpace();  // makes room first
            const int64_t nGot = loopback::Receive(m_peer.PeerFd(), reinterpret_cast<char*>(pFree), parser.FreeBytes());
            if (nGot <= 0) return;
            parser.Commit(static_cast<size_t>(nGot));
            projector::ParsedItem item;
            while (parser.Next(item)) {
                if (item.kind == projector::ParsedItem::Kind::kAnnouncement) {
                    Send(projector_test::VersionFrame(true, 4096));
                } else if (item.kind == projector::ParsedItem::Kind::kChunk) {
                    {
                        std::lock_guard<std::mutex> guard(m_lock);
                        m_strAudio.append(reinterpret_cast<const char*>(item.pAudio), item.header.nPayloadLength);
                    }
                    ++m_nChunks;
                    Send(projector_test::AckFrame(true, m_nAckValue));
                }
            }
        }
    }
    void Send(const projector_test::Bytes& bytes) { m_peer.Write(std::string(bytes.begin(), bytes.end())); }

    const uint32_t m_nAckValue;
    LoopbackPeer m_peer;
    std::atomic<bool> m_bStop{false};
    std::atomic<size_t> m_nChunks{0};
    std::mutex m_lock;
    std::string m_strAudio;
    std::thread m_thread;
};

// A projector that acknowledges nothing until two chunks came, then sends a
// flood of acknowledgements that go back and forth, 2, 1, 2, 1, ...
class SeesawAckProjector {
public:
    explicit SeesawAckProjector(int nFrames) : m_nFrames(nFrames), m_thread([this] { Serve(); }) {}
    ~SeesawAckProjector() {
        m_bStop = true;
        m_thread.join();
        if (m_floodThread.joinable()) m_floodThread.join();
    }
    uint16_t Port() const { return m_peer.Port(); }
    bool FloodSent() const { return m_bFloodSent; }

private:
    void Serve() {
        while (!m_bStop && !m_peer.Accept(100)) {
        }
        projector::ChunkStreamParser parser;
        size_t nChunks = 0;
        while (!m_bStop) {
            if (!loopback::WaitReadable(m_peer.PeerFd(), 50)) continue;
            uint8_t* pFree = parser.FreeSpace();
            const int64_t nGot = loopback::Receive(m_peer.PeerFd(), reinterpret_cast<char*>(pFree), parser.FreeBytes());
            if (nGot <= 0) return;
            parser.Commit(static_cast<size_t>(nGot));
            projector::ParsedItem item;
            while (parser.Next(item)) {
                if (item.kind == projector::ParsedItem::Kind::kAnnouncement) {
                    Send(projector_test::VersionFrame(true, 4096));
                } else if (item.kind == projector::ParsedItem::Kind::kChunk && ++nChunks == 2) {
                    // Written by a thread of its own: this one goes on reading,
                    // so the sender is never held up by a projector that writes.
                    m_floodThread = std::thread([this] {
                        projector_test::Bytes flood;
                        for (int i = 0; i < m_nFrames; ++i) {
                            const projector_test::Bytes frame =
                                projector_test::AckFrame(true, 2 - static_cast<uint32_t>(i % 2));
                            flood.insert(flood.end(), frame.begin(), frame.end());
                        }
                        Send(flood);
                        m_bFloodSent = true;
                    });
                }
            }
        }
    }
    void Send(const projector_test::Bytes& bytes) { m_peer.Write(std::string(bytes.begin(), bytes.end())); }

    const int m_nFrames;
    LoopbackPeer m_peer;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bFloodSent{false};
    std::thread m_floodThread;
    std::thread m_thread;
};

// The capture device: an ALSA virtual microphone with the frame-counter audio
// on Linux; under Wine the virtual speaker's monitor (the test's fixture).
class CaptureSource {
public:
    CaptureSource() : m_strSource(MakeFrameCounterPcm(4u << 20)) {
#ifndef _WIN32
        m_pMic = std::make_unique<AlsaVirtualMic>(m_strSource);
#endif
    }
    bool Ok() const {
#ifndef _WIN32
        return m_pMic->Ok();
#else
        return true;
#endif
    }
    // The captured audio is the source's, byte for byte.
    static constexpr bool kExact =
#ifndef _WIN32
        true;
#else
        false;
#endif
    const std::string& Source() const { return m_strSource; }

private:
    std::string m_strSource;
#ifndef _WIN32
    std::unique_ptr<AlsaVirtualMic> m_pMic;
#endif
};

// Under Wine the first wave-in listing of a process brings the sound system
// up, which takes seconds on a loaded machine; elsewhere it costs nothing.
void BringUpTheSoundSystem() {
#ifdef _WIN32
    platform::waveInGetNumDevs();
#endif
}

class LibraryReliability : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_source.Ok());
        ASSERT_TRUE(m_library.Loaded()) << m_library.Error();
    }

    // Runs a start on a thread of its own; its result and when it returned.
    struct BackgroundStart {
        std::atomic<int> nResult{1};
        std::atomic<bool> bDone{false};
        Clock::time_point returned;
        std::thread thread;
        ~BackgroundStart() {
            if (thread.joinable()) thread.join();
        }
    };
    void StartInBackground(BackgroundStart& start, uint16_t nPort) {
        start.thread = std::thread([this, &start, nPort] {
            start.nResult = m_library.Start("127.0.0.1", nPort, 44100, 2, 16, kBufferBytes);
            start.returned = Clock::now();
            start.bDone = true;
        });
    }

    CaptureSource m_source;
    Emulators m_emulators;
    HostLibrary m_library;
};

TEST_F(LibraryReliability, StopFromAnotherThreadEndsTheStartInTheStepItWasIn) {
    struct Case {
        const char* szName;
        int nExpected;
    };
    // -10: the port refuses, and the start keeps asking until its 10 s limit.
    // -20: the projector never reports a version, and the start waits 1.5 s for one.
    for (const Case& c : {Case{"during the connect", -10}, Case{"during the version wait", -20}}) {
        RefusingPort refusing;
        projector::Options options;
        options.nVersion = projector::kNoVersion;
        projector::ProjectorEmulator* pEmulator = m_emulators.Start(options);
        const uint16_t nPort = c.nExpected == -10 ? refusing.Port() : pEmulator->Port();

        BackgroundStart start;
        StartInBackground(start, nPort);
        if (c.nExpected == -20) {
            ASSERT_TRUE(pEmulator->WaitUntil(
                [](const projector::ProjectorStats& stats) {
                    return !stats.vecConnections.empty() && stats.vecConnections.back().bAnnounced;
                },
                5000));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        ASSERT_FALSE(start.bDone) << c.szName;
        const auto stop = Clock::now();
        EXPECT_EQ(m_library.Stop(), 0) << c.szName;
        ASSERT_TRUE(WaitUntil([&] { return start.bDone.load(); }, 3000)) << c.szName << ": the start went on";
        start.thread.join();
        EXPECT_EQ(start.nResult, c.nExpected) << c.szName;
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(start.returned - stop).count(), 1000)
            << c.szName;

        // Nothing after the stop: no connection stays, no chunk arrives.
        EXPECT_TRUE(WaitUntil([&] { return pEmulator->Snapshot().nOpenConnections == 0; }, 3000)) << c.szName;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(pEmulator->Snapshot().totals.nChunks, 0u) << c.szName;
    }
    // Idle and consistent: the next start streams.
    projector::ProjectorEmulator* pGood = m_emulators.Start();
    ASSERT_EQ(m_library.Start("127.0.0.1", pGood->Port(), 44100, 2, 16, kBufferBytes), 0);
    EXPECT_TRUE(pGood->WaitForChunks(3, 10000));
}

TEST_F(LibraryReliability, NoAcknowledgementValueMakesFlowControlDropAudio) {
    // An acknowledgement above every chunk sent is ignored; before, the
    // flow-control sum wrapped and every other buffer was dropped.
    FixedAckProjector projector(0xFFFFFFFFu);
    ASSERT_EQ(m_library.Start("127.0.0.1", projector.Port(), 44100, 2, 16, kBufferBytes), 0);
    ASSERT_TRUE(WaitUntil([&] { return projector.Chunks() >= 30; }, 10000));
    EXPECT_EQ(m_library.Stop(), 0);
    const std::string strAudio = projector.Audio();
    ASSERT_GE(strAudio.size(), 30u * kBufferBytes);
    if (CaptureSource::kExact) {
        EXPECT_TRUE(strAudio == m_source.Source().substr(0, strAudio.size())) << "buffers were dropped or reordered";
    }
}

TEST_F(LibraryReliability, ProjectorGoneDuringTheVersionWaitLeavesTheFramingAlone) {
    // The start below is the first of the process (a version seen before
    // would stay in force), so the sound system comes up here instead, where
    // no time is taken.
    BringUpTheSoundSystem();

    // It takes the announcement and closes: no "old projector" verdict. The
    // wait ends with the connection, timed from the close: a wait that outlived
    // it would end 1.5 s after the announcement, which came just before.
    LoopbackPeer vanishing;
    std::atomic<bool> bClosed{false};
    Clock::time_point closedAt;
    std::thread closer([&] {
        if (vanishing.Accept(5000)) {
            vanishing.Read(44);
            vanishing.Close();
            closedAt = Clock::now();
            bClosed = true;
        }
    });
    EXPECT_EQ(m_library.Start("127.0.0.1", vanishing.Port(), 44100, 2, 16, kBufferBytes), 0);
    const Clock::time_point returnedAt = Clock::now();
    closer.join();
    ASSERT_TRUE(bClosed.load()) << "the start never reached the peer";
    const long long nAfterCloseMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(returnedAt - closedAt).count();
    std::printf("the start returned %lld ms after the close\n", nAfterCloseMs);
    EXPECT_LT(nAfterCloseMs, 1200) << "the version wait outlived the connection";
    EXPECT_EQ(m_library.Stop(), 0);
    vanishing.CloseListener();

    projector::ProjectorEmulator* pEmulator = m_emulators.Start();
    ASSERT_EQ(m_library.Start("127.0.0.1", pEmulator->Port(), 44100, 2, 16, kBufferBytes), 0);
    ASSERT_TRUE(pEmulator->WaitForChunks(5, 10000));
    const projector::ProjectorStats stats = pEmulator->Snapshot();
    ASSERT_NE(stats.Connection(1), nullptr);
    EXPECT_EQ(stats.Connection(1)->anForms[static_cast<int>(projector::ChunkForm::kPrefixCode)],
              stats.Connection(1)->nChunks)
        << "every chunk in the framed form";
}

TEST_F(LibraryReliability, PortWhoseLowSixteenBitsAreZeroGivesMinus10AtOnce) {
    for (unsigned int nPort : {0u, 65536u, 0xFFFF0000u}) {
        const auto start = Clock::now();
        EXPECT_EQ(m_library.Start("127.0.0.1", nPort), -10) << nPort;
        EXPECT_LT(MillisecondsSince(start), 1000) << nPort << ": waited for the limit";
    }
}

// The library's log is the process's: it is opened when the library is first
// loaded (on Windows at its first start), if Velmorin.log exists in the
// current directory then.
class LibraryReliabilityLog : public LoggingLibraryTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_source.Ok());
        LoggingLibraryTest::SetUp();
    }

    CaptureSource m_source;
    Emulators m_emulators;
};

// Every line a peer makes the library write counts against the peer's limit
// of 32 a second, also those of acknowledgements that go back and up again.
TEST_F(LibraryReliabilityLog, SeesawAcknowledgementsStayWithinThePeerLineLimit) {
    SeesawAckProjector projector(20000);
    const Clock::time_point started = Clock::now();
    ASSERT_EQ(m_pLibrary->Start("127.0.0.1", projector.Port(), 44100, 2, 16, kBufferBytes), 0);
    ASSERT_TRUE(WaitUntil([&] { return projector.FloodSent(); }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(m_pLibrary->Stop(), 0);
    const long long nSeconds = MillisecondsSince(started) / 1000 + 1;
    const size_t nLines = LogLinesWith("ChunkAck").size();
    EXPECT_GT(nLines, 0u) << "no acknowledgement logged; log lines with sock: " << LogLinesWith("sock:").size();
    // Two acknowledgements moved on (their two lines each are free).
    EXPECT_LE(nLines, static_cast<size_t>(32 * nSeconds + 4)) << "in " << nSeconds << " s";
}

TEST_F(LibraryReliabilityLog, StopsWriteNoErrorOfTheirOwnMaking) {
    projector::ProjectorEmulator* pEmulator = m_emulators.Start();
    for (int nCycle = 0; nCycle < 5; ++nCycle) {
        ASSERT_EQ(m_pLibrary->Start("127.0.0.1", pEmulator->Port(), 44100, 2, 16, kBufferBytes), 0);
        ASSERT_TRUE(pEmulator->WaitForChunks(static_cast<uint64_t>(nCycle + 1) * 5, 10000));
        EXPECT_EQ(m_pLibrary->Stop(), 0);
    }
    EXPECT_FALSE(LogLinesWith("SendAudioChunk ").empty()) << "the log was not written";
    EXPECT_EQ(LogLinesWith(" ERROR "), std::vector<std::string>{});
}

#ifndef _WIN32
// Velmorin.log made by the test before the library is loaded in its folder:
// a pipe nobody reads, a link to another file, a file that takes no more
// lines (the process's file size limit, as a full disk). None of them holds
// up a stop or receives a line meant for the log.
class LibraryLogFileGuards : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_source.Ok()); }
    void TearDown() override {
        if (m_nReader >= 0) close(m_nReader);
    }
    void Load() {
        const std::filesystem::path previousDir = std::filesystem::current_path();
        std::filesystem::current_path(m_dir.Path());
        m_pLibrary = std::make_unique<HostLibrary>();
        std::filesystem::current_path(previousDir);
        ASSERT_TRUE(m_pLibrary->Loaded()) << m_pLibrary->Error();
    }
    // Streams for a while, then stops: how long the stop took.
    long long StreamThenStop(int nStreamMs) {
        projector::ProjectorEmulator* pEmulator = m_emulators.Start();
        EXPECT_EQ(m_pLibrary->Start("127.0.0.1", pEmulator->Port(), 44100, 2, 16, kBufferBytes), 0);
        EXPECT_TRUE(pEmulator->WaitForChunks(3, 10000));
        std::this_thread::sleep_for(std::chrono::milliseconds(nStreamMs));
        const Clock::time_point stop = Clock::now();
        EXPECT_EQ(m_pLibrary->Stop(), 0);
        return MillisecondsSince(stop);
    }
    std::string LogPath() const { return m_dir.File("Velmorin.log"); }

    TempDir m_dir;
    CaptureSource m_source;
    Emulators m_emulators;
    std::unique_ptr<HostLibrary> m_pLibrary;
    int m_nReader = -1;
};

TEST_F(LibraryLogFileGuards, UnreadPipeIsRefusedAndHoldsNothingUp) {
    ASSERT_EQ(mkfifo(LogPath().c_str(), 0600), 0);
    // A reader that never reads, with the smallest pipe: one page of lines
    // would fill it.
    m_nReader = open(LogPath().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(m_nReader, 0);
    fcntl(m_nReader, F_SETPIPE_SZ, 4096);
    Load();
    const long long nStopMs = StreamThenStop(1500);
    EXPECT_LT(nStopMs, 1000) << "the stop waited";
    std::printf("stop with a pipe as the log: %lld ms\n", nStopMs);
    char byte = 0;
    EXPECT_LE(read(m_nReader, &byte, 1), 0) << "the pipe got lines";
}

TEST_F(LibraryLogFileGuards, LinkedLogIsRefusedAndItsTargetUntouched) {
    const std::string strTarget = m_dir.File("elsewhere.txt");
    std::ofstream(strTarget) << "keep\n";
    std::filesystem::create_symlink(strTarget, LogPath());
    Load();
    StreamThenStop(200);
    std::ifstream in(strTarget);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep\n");
}

TEST_F(LibraryLogFileGuards, FullFileHoldsNothingUpAndTheLostLinesAreCounted) {
    std::ofstream(LogPath()).flush();
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    auto pfnPrevious = std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = previous;
    full.rlim_cur = 2048;  // the begin lines and a few more
    setrlimit(RLIMIT_FSIZE, &full);
    Load();
    if (std::filesystem::file_size(LogPath()) == 0) {
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, pfnPrevious);
        GTEST_SKIP() << "the library was loaded before in this process, without this log";
    }
    const long long nStopMs = StreamThenStop(500);
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, pfnPrevious);
    EXPECT_LT(nStopMs, 1000) << "the stop waited";
    std::printf("stop with a full log: %lld ms\n", nStopMs);
    StreamThenStop(100);
    std::ifstream in(LogPath());
    const std::string strText(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(strText.find(" log lines dropped: the log file took no more for a while\n"), std::string::npos);
}
#endif

}  // namespace
