// Protects the command-line host and the library's export list: the commands a
// user runs, their exit codes and one-line reasons, and the demo's bit-exact path.
#include <gtest/gtest.h>

#include "support/AlsaVirtualMic.h"
#include "support/Emulators.h"
#include "support/FramePattern.h"
#include "support/ScriptRunner.h"

namespace {

// Runs the host with its standard error merged into the output.
ScriptResult RunHost(const std::string& strArgs) {
    return RunProgram({"sh", "-c", "\"$0\" " + strArgs + " 2>&1", VELMORIN_CLI_PATH});
}

TEST(LibraryExports, ExactlyTheTwoEntryPoints) {
    const ScriptResult result = RunProgram({"nm", "-D", "--defined-only", VELMORIN_LIBRARY_PATH});
    ASSERT_EQ(result.nExitCode, 0);
    std::vector<std::string> vecSymbols;
    std::istringstream lines(result.strOutput);
    for (std::string strLine; std::getline(lines, strLine);) {
        vecSymbols.push_back(strLine.substr(strLine.rfind(' ') + 1));
    }
    EXPECT_EQ(vecSymbols, (std::vector<std::string>{"StartVelmorin", "StopVelmorin"})) << result.strOutput;
}

TEST(CliHost, UsageErrorsGiveOneLineAndExitTwo) {
    const char* cases[] = {"", "frobnicate", "stream", "stream 127.0.0.1", "stream 300.1.1.1:5000",
                           "stream 127.0.0.1:5000 --rate x", "stream 127.0.0.1:5000 --bogus 1", "demo --seconds 0"};
    for (const char* szArgs : cases) {
        const ScriptResult result = RunHost(szArgs);
        EXPECT_EQ(result.nExitCode, 2) << szArgs << ": " << result.strOutput;
        if (*szArgs) {
            EXPECT_EQ(std::count(result.strOutput.begin(), result.strOutput.end(), '\n'), 1) << result.strOutput;
        }
    }
    const ScriptResult help = RunHost("--help");
    EXPECT_EQ(help.nExitCode, 0);
    for (const char* szCommand : {"stream IP:PORT", "devices", "demo"}) {
        EXPECT_NE(help.strOutput.find(szCommand), std::string::npos) << szCommand;
    }
}

TEST(CliHost, DevicesMarksTheChosenOneAndStreamSendsItsSound) {
    AlsaVirtualMic mics(MakeFrameCounterPcm(1u << 18), "Line In");
    ASSERT_TRUE(mics.AddMic("second", MakeFrameCounterPcm(1u << 18), "Velmorin Virtual Mic"));
    const ScriptResult devices = RunHost("devices");
    EXPECT_EQ(devices.nExitCode, 0) << devices.strOutput;
    EXPECT_NE(devices.strOutput.find("   0  Line In\n"), std::string::npos) << devices.strOutput;
    EXPECT_NE(devices.strOutput.find("*  1  Velmorin Virtual Mic\n"), std::string::npos) << devices.strOutput;

    Emulators emulators;
    auto* pEmulator = emulators.Start();
    const ScriptResult stream = RunHost("stream 127.0.0.1:" + std::to_string(pEmulator->Port()) + " --seconds 1");
    EXPECT_EQ(stream.nExitCode, 0) << stream.strOutput;
    EXPECT_GT(pEmulator->Snapshot().totals.nChunks, 0u);
    EXPECT_TRUE(pEmulator->WaitForClosed(1, 3000));
}

TEST(CliHost, StreamToNoProjectorFailsWithTheReason) {
    AlsaVirtualMic mic(MakeFrameCounterPcm(1u << 16));
    const ScriptResult result = RunHost("stream 0.0.0.0:1");
    EXPECT_EQ(result.nExitCode, 1);
    EXPECT_NE(result.strOutput.find("start failed (-10): no connection to the projector"), std::string::npos)
        << result.strOutput;
}

TEST(CliHost, DemoReportsABitExactMatch) {
    TempDir dir;
    const ScriptResult result = RunHost("demo --seconds 2 --out " + dir.File("received.wav"));
    EXPECT_EQ(result.nExitCode, 0) << result.strOutput;
    EXPECT_NE(result.strOutput.find("bit-exact           yes"), std::string::npos) << result.strOutput;
    EXPECT_NE(result.strOutput.find("reconnects          0"), std::string::npos) << result.strOutput;
}

}  // namespace
