// Protects the real .so against a sound server that comes and goes: a start
// while no server answers gives -30 and the next start asks again (the failed
// listing is not kept); a server killed mid-stream is logged once, the
// projector connection stays up meanwhile, the status shows the capture away
// (its time counted once, as capture loss) and back with the server, and the
// stop stays fast throughout.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "os_support/ChildProcess.h"
#include "os_support/SpeakerDaemon.h"
#include "projector/ProjectorEmulator.h"
#include "support/Emulators.h"
#include "support/HostLibrary.h"
#include "support/LoggingLibrary.h"
#include "support/ScopedEnv.h"
#include "support/ScriptRunner.h"
#include "support/UnixQueueFiller.h"
#include "support/WaitUntil.h"

namespace {

constexpr int kBufferBytes = 9600;  // 50 ms of 48 kHz stereo 16-bit

using Clock = std::chrono::steady_clock;

// The library, loaded with its log in a folder of the test's, capturing from
// the private server that the test starts and stops in that folder.
class LibrarySoundServer : public LoggingLibraryTest {
protected:
    bool StartServer() { return m_daemon.Start(m_serverDir.Path(), 48000, 2); }
    int Start(projector::ProjectorEmulator& emulator) const {
        return m_pLibrary->Start("127.0.0.1", emulator.Port(), 48000, 2, 16, kBufferBytes);
    }

    TempDir m_serverDir;
    SpeakerDaemon m_daemon{ProjectScript("virtual-speaker.sh")};
    // The server's address is known before it runs: the library asks for it from the first start on.
    ScopedEnv m_backend{"VELMORIN_CAPTURE_BACKEND", "pulse"};
    ScopedEnv m_server{"PULSE_SERVER", "unix:" + m_serverDir.Path() + "/pulse/native"};
    Emulators m_emulators;
};

TEST_F(LibrarySoundServer, AStartAsksAgainWhileNoServerAnswered) {
    projector::ProjectorEmulator* pEmulator = m_emulators.Start();
    EXPECT_EQ(Start(*pEmulator), -30);
    EXPECT_EQ(Start(*pEmulator), -30);
    ASSERT_TRUE(StartServer());
    ASSERT_EQ(Start(*pEmulator), 0);
    EXPECT_TRUE(pEmulator->WaitForChunks(5, 10000));
    EXPECT_EQ(m_pLibrary->Stop(), 0);
    // Each start listed again: twice without a server, once with it.
    EXPECT_EQ(LogLinesWith("PulseAudio, no server answered").size(), 2u);
    EXPECT_EQ(LogLinesWith("listed by PulseAudio server").size(), 1u);
}

TEST_F(LibrarySoundServer, CaptureLostWithTheServerIsReportedAndComesBack) {
    ASSERT_TRUE(StartServer());
    projector::ProjectorEmulator* pEmulator = m_emulators.Start();
    ASSERT_EQ(Start(*pEmulator), 0);
    ASSERT_TRUE(pEmulator->WaitForChunks(5, 10000));

    m_daemon.Stop();
    ASSERT_TRUE(WaitUntil([&] { return !LogLinesWith("Capture device lost").empty(); }, 10000))
        << "the lost server was not logged";
    // Meanwhile the projector keeps its connection and gets nothing.
    const uint64_t nChunksWhileGone = pEmulator->Snapshot().totals.nChunks;
    EXPECT_EQ(pEmulator->Snapshot().nOpenConnections, 1u);
    // The status tells the capture away, and its time grows while it lasts.
    const VelmorinStatus gone = m_pLibrary->Status();
    EXPECT_EQ(gone.capture_state, VELMORIN_CAPTURE_GONE);
    EXPECT_EQ(gone.capture_outages, 1u);
    EXPECT_EQ(gone.state, VELMORIN_STATE_STREAMING) << "the connection is not lost";
    EXPECT_TRUE(WaitUntil([&] { return m_pLibrary->Status().capture_gone_ms >= gone.capture_gone_ms + 200; }, 5000));
    ASSERT_TRUE(StartServer());
    EXPECT_TRUE(pEmulator->WaitForChunks(nChunksWhileGone + 10, 15000)) << "capture did not come back";
    EXPECT_EQ(LogLinesWith(" ERROR ").size(), 1u) << "one ERROR line for one outage";
    EXPECT_EQ(LogLinesWith("Capture device back").size(), 1u);
    EXPECT_EQ(pEmulator->Snapshot().vecConnections.size(), 1u) << "the connection was opened again";
    const VelmorinStatus back = m_pLibrary->Status();
    EXPECT_EQ(back.capture_state, VELMORIN_CAPTURE_ON);
    EXPECT_EQ(back.capture_outages, 1u);
    EXPECT_GE(back.capture_gone_ms, gone.capture_gone_ms + 200);
    EXPECT_GE(back.capture_lost_ms, back.capture_gone_ms) << "the time away is capture loss";
    EXPECT_EQ(back.disconnected_ms, 0u) << "and not time without a connection";
    EXPECT_EQ(back.outages, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(m_pLibrary->Status().capture_gone_ms, back.capture_gone_ms) << "counted once, while away only";

    // A stop while the server is gone again returns at once.
    m_daemon.Stop();
    ASSERT_TRUE(WaitUntil([&] { return LogLinesWith("Capture device lost").size() == 2; }, 10000));
    const Clock::time_point stopAt = Clock::now();
    EXPECT_EQ(m_pLibrary->Stop(), 0);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopAt).count(), 1000);
    const VelmorinStatus stopped = m_pLibrary->Status();
    EXPECT_EQ(stopped.capture_state, VELMORIN_CAPTURE_OFF);
    EXPECT_EQ(stopped.capture_outages, 2u);
    EXPECT_GT(stopped.capture_gone_ms, back.capture_gone_ms) << "the outage under way counts up to the stop";
}

// A server whose listen queue is full refuses a connect for a moment only
// (EAGAIN): the start asks again and streams once the server takes clients.
TEST_F(LibrarySoundServer, AServerWithAFullListenQueueIsAskedAgain) {
    ASSERT_TRUE(StartServer());
    int nPid = 0;
    std::ifstream(m_serverDir.File("pulseaudio.pid")) >> nPid;
    ASSERT_GT(nPid, 0);
    projector::ProjectorEmulator* pEmulator = m_emulators.Start();
    ASSERT_EQ(kill(nPid, SIGSTOP), 0);
    UnixQueueFiller filler;
    const bool bFull = filler.Fill(m_serverDir.File("pulse/native"));
    // The server takes clients again a little after the start has begun.
    std::thread resume([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        filler.Release();
        kill(nPid, SIGCONT);
    });
    const int nResult = Start(*pEmulator);
    resume.join();
    ASSERT_TRUE(bFull) << "the server's listen queue did not fill";
    EXPECT_EQ(nResult, 0);
    EXPECT_TRUE(pEmulator->WaitForChunks(5, 10000));
}

// Forty hosts, each a process of its own, start at once on one server: more
// connects than its listen queue holds. Each is retried, and every host streams.
TEST_F(LibrarySoundServer, FortyHostsStartingAtOnceAllGetZero) {
    ASSERT_TRUE(StartServer());
    constexpr int kHosts = 40;
    std::vector<projector::ProjectorEmulator*> vecEmulators;
    for (int i = 0; i < kHosts; ++i) vecEmulators.push_back(m_emulators.Start());
    std::vector<std::unique_ptr<ChildProcess>> vecHosts;
    for (projector::ProjectorEmulator* pEmulator : vecEmulators) {
        vecHosts.push_back(std::make_unique<ChildProcess>());
        ASSERT_TRUE(vecHosts.back()->Start({VELMORIN_POSIX_EXIT_HOST_PATH, VELMORIN_LIBRARY_PATH, "127.0.0.1",
                                            std::to_string(pEmulator->Port()), "exit"},
                                           ChildProcess::Streams()));
    }
    int nStarted = 0;
    for (size_t i = 0; i < vecHosts.size(); ++i) {
        EXPECT_TRUE(vecHosts[i]->WaitForOutput("started ", 30000)) << "host " << i;
        vecHosts[i]->Wait(30000);
        if (vecHosts[i]->Output().find("started 0") != std::string::npos)
            ++nStarted;
        else
            ADD_FAILURE() << "host " << i << ": " << vecHosts[i]->Output();
    }
    EXPECT_EQ(nStarted, kHosts);
}

}  // namespace
