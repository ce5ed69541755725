// Protects the command-line host and the library's export list: the commands a
// user runs, their exit codes and one-line reasons, the live status of a stream
// (reconnect, drops, silence, an unreachable projector), Ctrl-C in every state,
// and the demo's bit-exact path.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "os_support/ChildProcess.h"
#include "support/AlsaVirtualMic.h"
#include "support/Emulators.h"
#include "support/FramePattern.h"
#include "support/RefusingPort.h"
#include "support/ScopedEnv.h"
#include "support/VirtualSpeaker.h"

namespace {

// Runs the host with its standard error merged into the output.
ProgramResult RunHost(const std::string& strArgs) {
    return RunProgram({"sh", "-c", "\"$0\" " + strArgs + " 2>&1", VELMORIN_CLI_PATH});
}

TEST(LibraryExports, ExactlyTheTwoEntryPoints) {
    const ProgramResult result = RunProgram({"nm", "-D", "--defined-only", VELMORIN_LIBRARY_PATH});
    ASSERT_EQ(result.nExitCode, 0);
    std::vector<std::string> vecSymbols;
    std::istringstream lines(result.strOutput);
    for (std::string strLine; std::getline(lines, strLine);) {
        vecSymbols.push_back(strLine.substr(strLine.rfind(' ') + 1));
    }
    EXPECT_EQ(vecSymbols, (std::vector<std::string>{"StartVelmorin", "StopVelmorin"})) << result.strOutput;
}

// Stopping within about a second is the behaviour under test; the bound
// leaves room for a loaded machine (the suite runs in parallel), and
// sanitizers slow every step down further.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr std::chrono::seconds kStopBound{3};
#else
constexpr std::chrono::seconds kStopBound{2};
#endif

bool Has(const std::string& strOutput, const std::string& strText) { return strOutput.find(strText) != std::string::npos; }

TEST(CliHost, UsageErrorsGiveOneLineAndExitTwo) {
    const char* cases[] = {"", "frobnicate", "stream", "stream 127.0.0.1", "stream 300.1.1.1:5000",
                           "stream 127.0.0.1:5000 --rate x", "stream 127.0.0.1:5000 --bogus 1", "demo --seconds 0"};
    for (const char* szArgs : cases) {
        const ProgramResult result = RunHost(szArgs);
        EXPECT_EQ(result.nExitCode, 2) << szArgs << ": " << result.strOutput;
        if (*szArgs) {
            EXPECT_EQ(std::count(result.strOutput.begin(), result.strOutput.end(), '\n'), 1) << result.strOutput;
        }
    }
    // Each kind of bad address says what is wrong with it.
    const std::pair<const char*, const char*> addressCases[] = {
        {"stream projector.local:5000", "'projector.local' is a host name: use the projector's IPv4 address"},
        {"stream 300.1.1.1:5000", "'300.1.1.1' is not an IPv4 address"},
        {"stream 192.0.2.7:70000", "'70000' is not a port: use a number from 1 to 65535"},
        {"stream 192.0.2.7:", "'' is not a port"},
        {"stream 192.0.2.7", "expected the projector's address as IP:PORT"},
    };
    for (const auto& [szArgs, szText] : addressCases) {
        const ProgramResult result = RunHost(szArgs);
        EXPECT_EQ(result.nExitCode, 2) << szArgs;
        EXPECT_TRUE(Has(result.strOutput, szText)) << szArgs << ": " << result.strOutput;
    }
    for (const char* szTool : {VELMORIN_CLI_PATH, VELMORIN_PROJECTOR_PATH}) {
        const ProgramResult version = RunProgram({szTool, "--version"});
        EXPECT_EQ(version.nExitCode, 0);
        const std::string strName = std::string(szTool).substr(std::string(szTool).rfind('/') + 1);
        EXPECT_EQ(version.strOutput, strName + " 0.1.0\n");
    }
    const ProgramResult help = RunHost("--help");
    EXPECT_EQ(help.nExitCode, 0);
    for (const char* szCommand : {"stream IP:PORT", "devices", "demo"}) {
        EXPECT_NE(help.strOutput.find(szCommand), std::string::npos) << szCommand;
    }
}

TEST(CliHost, DevicesMarksTheChosenOneAndStreamSendsItsSound) {
    AlsaVirtualMic mics(MakeFrameCounterPcm(1u << 18), "Line In");
    ASSERT_TRUE(mics.AddMic("second", MakeFrameCounterPcm(1u << 18), "Velmorin Virtual Mic"));
    const ProgramResult devices = RunHost("devices");
    EXPECT_EQ(devices.nExitCode, 0) << devices.strOutput;
    EXPECT_TRUE(Has(devices.strOutput, "capture devices (listed by ALSA):\n")) << devices.strOutput;
    EXPECT_NE(devices.strOutput.find("   0  Line In\n"), std::string::npos) << devices.strOutput;
    EXPECT_NE(devices.strOutput.find("*  1  Velmorin Virtual Mic\n"), std::string::npos) << devices.strOutput;

    Emulators emulators;
    auto* pEmulator = emulators.Start();
    const ProgramResult stream = RunHost("stream 127.0.0.1:" + std::to_string(pEmulator->Port()) + " --seconds 1");
    EXPECT_EQ(stream.nExitCode, 0) << stream.strOutput;
    EXPECT_GT(pEmulator->Snapshot().totals.nChunks, 0u);
    EXPECT_TRUE(pEmulator->WaitForClosed(1, 3000));
}

TEST(CliHost, StreamToNoProjectorFailsWithTheReason) {
    AlsaVirtualMic mic(MakeFrameCounterPcm(1u << 16));
    const ProgramResult result = RunHost("stream 0.0.0.0:1");
    EXPECT_EQ(result.nExitCode, 1);
    EXPECT_NE(result.strOutput.find("start failed (-10): no connection to the projector"), std::string::npos)
        << result.strOutput;
}

TEST(CliHost, WithOnlyPseudoDevicesNothingIsChosen) {
    TempDir dir;
    {
        std::ofstream config(dir.File("asound.conf"));
        config << "pcm.null { type null hint { show on description \"Discard all samples\" } }\n";
    }
    ScopedEnv alsa("ALSA_CONFIG_PATH", dir.File("asound.conf"));
    ScopedEnv backend("VELMORIN_CAPTURE_BACKEND", "auto");
    ScopedEnv noServer("PULSE_SERVER", "unix:" + dir.File("no-server"));
    const ProgramResult devices = RunHost("devices");
    EXPECT_EQ(devices.nExitCode, 1);
    EXPECT_TRUE(Has(devices.strOutput, "no capture devices that capture real sound (listed by ALSA)")) << devices.strOutput;
    Emulators emulators;
    auto* pEmulator = emulators.Start();
    const ProgramResult stream = RunHost("stream 127.0.0.1:" + std::to_string(pEmulator->Port()));
    EXPECT_EQ(stream.nExitCode, 1);
    EXPECT_TRUE(Has(stream.strOutput, "start failed (-30)")) << stream.strOutput;
}

// A paced stream from the private speaker to a projector that drops the first
// connection after 10 chunks and acknowledges only the first chunk of each: the
// host tells of the lost connection, the reconnect, the drops and the silence.
TEST(CliHost, StreamTellsOfReconnectsDropsAndSilence) {
    VirtualSpeaker speaker(44100, 2, "s16le", VirtualSpeaker::Route::kPulse);
    ASSERT_TRUE(speaker.Ok());
    projector::Options options;
    options.nCloseAfterChunks = 10;
    options.nFaultConnections = 1;
    options.ackMode = projector::AckMode::kFirstOnly;
    Emulators emulators;
    auto* pEmulator = emulators.Start(options);
    TempDir dir;
    const ProgramResult result = RunHost("stream 127.0.0.1:" + std::to_string(pEmulator->Port()) + " --seconds 6 --log " +
                                        dir.File("copy.log"));
    EXPECT_EQ(result.nExitCode, 0) << result.strOutput;
    const std::string& strOut = result.strOutput;
    for (const char* szText : {"connected to 127.0.0.1:", "capturing from \"Monitor of Virtual Speaker\" (PulseAudio server unix:",
                               "connection lost: ", "reconnecting…", "reconnected after ", "dropped ",
                               "(flow control: the projector acknowledges too slowly)",
                               "warning: no sound from \"Monitor of Virtual Speaker\" for 5 s (all zeros)",
                               ", 1 reconnect, "}) {
        EXPECT_TRUE(Has(strOut, szText)) << szText << "\n" << strOut;
    }
    // Connection events come in their order.
    EXPECT_LT(strOut.find("connection lost"), strOut.find("reconnecting…"));
    EXPECT_LT(strOut.find("reconnecting…"), strOut.find("reconnected after"));
    std::ifstream copy(dir.File("copy.log"));
    const std::string strCopy((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(Has(strCopy, "SendAudioChunk drop one audio chunk")) << "the log copy is incomplete";
    EXPECT_TRUE(Has(strCopy, "======== Begin Velmorin Log ========"));
}

// The sound watch follows the captured source: silence for 5 s is told, and
// so is sound coming back once something plays (a sound server's source is
// watched through its peak detection, not a second recording).
TEST(CliHost, StreamTellsWhenSoundComesBack) {
    VirtualSpeaker speaker(44100, 2, "s16le", VirtualSpeaker::Route::kPulse);
    ASSERT_TRUE(speaker.Ok());
    Emulators emulators;
    auto* pEmulator = emulators.Start(projector::Options{});
    ChildProcess::Streams streams;
    streams.nStderr = ChildProcess::kAsStdout;
    ChildProcess host;
    ASSERT_TRUE(host.Start({VELMORIN_CLI_PATH, "stream", "127.0.0.1:" + std::to_string(pEmulator->Port()),
                            "--seconds", "30"},
                           streams))
        << host.Error();
    ASSERT_TRUE(host.WaitForOutput("warning: no sound from \"Monitor of Virtual Speaker\"", 15000)) << host.Output();
    ASSERT_TRUE(speaker.Play(MakeFrameCounterPcm(44100 * 10)));
    EXPECT_TRUE(host.WaitForOutput("sound from \"Monitor of Virtual Speaker\" again", 10000)) << host.Output();
    host.Signal(SIGINT);
    EXPECT_EQ(host.Wait(10000), 0) << host.Output();
}

// The stream's states and how Ctrl-C ends each: at once with 130 while the
// start still connects, within a second with "stopping…" otherwise, and at
// once on a second stop signal. (Two Ctrl-C sent at once could merge into one
// pending signal; Ctrl-C and SIGTERM cannot, and take the same path.)
TEST(CliHost, CtrlCStopsEveryStateWithinASecond) {
    VirtualSpeaker speaker(44100, 2, "s16le", VirtualSpeaker::Route::kPulse);
    ASSERT_TRUE(speaker.Ok());
    RefusingPort refusing;  // connects to it are refused: the start waits its 10 s
    enum class Projector { kRefusing, kServing, kGoneAfterAConnection };
    struct Case {
        const char* szName;
        Projector projector;
        const char* szWaitFor;  // the state is reached once this is out
        std::vector<int> vecSignals;
        int nExpectedExit;  // kKilledAtOnce: 128 + either signal
    };
    constexpr int kKilledAtOnce = -1;
    const Case cases[] = {
        {"connecting", Projector::kRefusing, "connecting to", {SIGINT}, 130},
        {"streaming", Projector::kServing, "capturing from", {SIGINT}, 0},
        {"reconnecting", Projector::kGoneAfterAConnection, "reconnecting…", {SIGINT}, 1},  // unreachable at the end
        {"a second stop signal", Projector::kServing, "capturing from", {SIGINT, SIGTERM}, kKilledAtOnce},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        Emulators emulators;
        uint16_t nPort = refusing.Port();
        if (c.projector != Projector::kRefusing) {
            projector::Options options;
            if (c.projector == Projector::kGoneAfterAConnection) {
                options.nCloseAfterChunks = 2;
                options.nRefuseAfterConnections = 1;
                options.refuseMode = projector::RefuseMode::kStopListening;
            }
            nPort = emulators.Start(options)->Port();
        }
        ChildProcess::Streams streams;
        streams.nStderr = ChildProcess::kAsStdout;
        ChildProcess host;
        ASSERT_TRUE(host.Start({VELMORIN_CLI_PATH, "stream", "127.0.0.1:" + std::to_string(nPort)}, streams))
            << host.Error();
        ASSERT_TRUE(host.WaitForOutput(c.szWaitFor, 10000)) << host.Output();
        const auto signalled = std::chrono::steady_clock::now();
        for (int nSignal : c.vecSignals) host.Signal(nSignal);
        const int nExit = host.Wait(5000);
        const auto elapsed = std::chrono::steady_clock::now() - signalled;
        if (c.nExpectedExit == kKilledAtOnce) {
            EXPECT_TRUE(nExit == 128 + SIGINT || nExit == 128 + SIGTERM) << nExit << "\n" << host.Output();
        } else {
            EXPECT_EQ(nExit, c.nExpectedExit) << host.Output();
        }
        EXPECT_LT(elapsed, kStopBound) << host.Output();
        const std::string strOutput = host.Output();
        EXPECT_TRUE(Has(strOutput, "stopping…")) << strOutput;
        EXPECT_EQ(strOutput.find("stopping…"), strOutput.rfind("stopping…")) << "said once";
        EXPECT_EQ(Has(strOutput, "stopped after"), c.nExpectedExit >= 0 && c.nExpectedExit < 128) << strOutput;
    }
}

TEST(CliHost, DemoReportsABitExactMatch) {
    TempDir dir;
    const ProgramResult result = RunHost("demo --seconds 2 --out " + dir.File("received.wav"));
    EXPECT_EQ(result.nExitCode, 0) << result.strOutput;
    EXPECT_NE(result.strOutput.find("bit-exact           yes"), std::string::npos) << result.strOutput;
    EXPECT_NE(result.strOutput.find("reconnects          0"), std::string::npos) << result.strOutput;
    EXPECT_NE(result.strOutput.find("silence             "), std::string::npos) << result.strOutput;
}

// A demo frozen longer than the capture buffers hold (2 s) loses sound, and
// says so: in its summary and as the reason the music does not match, never
// as an unexplained mismatch.
TEST(CliHost, DemoNamesTheSoundItsCaptureLost) {
    TempDir dir;
    ChildProcess::Streams streams;
    streams.nStderr = ChildProcess::kAsStdout;
    ChildProcess host;
    ASSERT_TRUE(host.Start({VELMORIN_CLI_PATH, "demo", "--seconds", "6", "--out", dir.File("received.wav")}, streams))
        << host.Error();
    // Streaming: the second progress line (they come once a second) is out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const std::string& strOutput = host.Output();
        const size_t nFirst = strOutput.find("| chunks ");
        if (nFirst != std::string::npos && strOutput.find("| chunks ", nFirst + 1) != std::string::npos) break;
        ASSERT_TRUE(host.Running() && std::chrono::steady_clock::now() < deadline) << strOutput;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    host.Signal(SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    host.Signal(SIGCONT);
    EXPECT_EQ(host.Wait(60000), 1) << host.Output();
    const std::string strOutput = host.Output();
    EXPECT_NE(strOutput.find("  capture             capture lost "), std::string::npos) << strOutput;
    EXPECT_NE(strOutput.find("bit-exact           NO: capture lost "), std::string::npos) << strOutput;
}

}  // namespace
