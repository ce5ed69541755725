// Protects the command-line host and the library's export list: the commands a
// user runs, their exit codes and one-line reasons, the live status of a stream
// (reconnect, drops, silence, an unreachable projector), Ctrl-C in every state,
// and the demo's bit-exact path.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "PrivateFiles.h"
#include "WorkDir.h"
#include "os_support/JournalStream.h"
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

TEST(LibraryExports, ExactlyTheThreeEntryPoints) {
    const ProgramResult result = RunProgram({"nm", "-D", "--defined-only", VELMORIN_LIBRARY_PATH});
    ASSERT_EQ(result.nExitCode, 0);
    std::vector<std::string> vecSymbols;
    std::istringstream lines(result.strOutput);
    for (std::string strLine; std::getline(lines, strLine);) {
        vecSymbols.push_back(strLine.substr(strLine.rfind(' ') + 1));
    }
    EXPECT_EQ(vecSymbols, (std::vector<std::string>{"StartVelmorin", "StopVelmorin", "VelmorinGetStatus"}))
        << result.strOutput;
}

// Stopping within about a second is the behaviour under test; the bound
// leaves room for a loaded machine (the suite runs in parallel), and
// sanitizers slow every step down further.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr std::chrono::seconds kStopBound{3};
#else
constexpr std::chrono::seconds kStopBound{2};
#endif

bool Has(const std::string& strOutput, const std::string& strText) {
    return strOutput.find(strText) != std::string::npos;
}

TEST(CliHost, UsageErrorsNameEachProblemAndExitTwo) {
    // Each bad argument is named in a line of its own, before anything runs.
    const std::pair<const char*, std::vector<const char*>> cases[] = {
        {"frobnicate", {"unknown command 'frobnicate'"}},
        {"--frobnicate", {"unknown option '--frobnicate'"}},
        {"stream", {"expected the projector's address as HOST[:PORT]"}},
        {"stream 127.0.0.1:5000 --bogus", {"unknown option --bogus"}},
        {"stream 127.0.0.1:5000 -x 1", {"unknown option -x"}},
        {"stream 127.0.0.1:5000 --quiet=1", {"option --quiet takes no value"}},
        {"stream 127.0.0.1:5000 --rate", {"option --rate needs a value"}},
        {"stream 127.0.0.1:5000 --rate x", {"--rate x: a stream runs at 8000 to 384000 samples per second"}},
        {"stream 127.0.0.1:5000 --bits 12 --rate 7 --buffer 3 --channels 0",
         {"--rate 7: a stream runs at 8000 to 384000", "--channels 0: a stream has 1 to 32 channels",
          "--bits 12: the library records 8, 16, 24 or 32 bits per sample",
          "--buffer 3: a buffer holds from one frame (4 bytes in this format) to 16777216 bytes"}},
        {"stream 127.0.0.1 --channels 6 --bits 24 --buffer 17",
         {"--buffer 17: a buffer holds from one frame (18 bytes"}},
        {"stream 300.1.1.1:5000", {"'300.1.1.1' is not an IPv4 address (four numbers from 0 to 255"}},
        {"stream 192.0.2.7:70000", {"'70000' is not a port: use a number from 1 to 65535"}},
        {"stream 192.0.2.7:", {"'' is not a port"}},
        {"stream [::1]:5000", {"'[::1]' is an IPv6 address: the projector is reached over IPv4 only"}},
        {"stream fe80::1", {"'fe80::1' is an IPv6 address"}},
        {"stream 192.0.2.7 192.0.2.8", {"expected one projector address, got '192.0.2.8' as well"}},
        {"stream http://127.0.0.1:47311", {"'http://127.0.0.1:47311' is not a host name or IPv4 address"}},
        {"stream -d1 -qv", {"expected the projector's address as HOST[:PORT]"}},
        {"stream 127.0.0.1 -qx", {"unknown option -x"}},
        {"devices extra", {"velmorin devices: unexpected argument extra"}},
        {"demo --seconds 0", {"--seconds needs a whole number from 1 to 600"}},
    };
    for (const auto& [szArgs, vecTexts] : cases) {
        const ProgramResult result = RunHost(szArgs);
        EXPECT_EQ(result.nExitCode, 2) << szArgs << ": " << result.strOutput;
        EXPECT_EQ(static_cast<size_t>(std::count(result.strOutput.begin(), result.strOutput.end(), '\n')),
                  vecTexts.size())
            << szArgs << ": " << result.strOutput;
        for (const char* szText : vecTexts)
            EXPECT_TRUE(Has(result.strOutput, szText)) << szArgs << ": " << result.strOutput;
    }
    EXPECT_EQ(RunHost("").nExitCode, 2);
    {
        ScopedEnv backend("VELMORIN_CAPTURE_BACKEND", "bogus");
        const ProgramResult devices = RunHost("devices");
        EXPECT_EQ(devices.nExitCode, 2) << devices.strOutput;
        EXPECT_TRUE(Has(devices.strOutput, "VELMORIN_CAPTURE_BACKEND=\"bogus\" is not alsa, pulse or auto"))
            << devices.strOutput;
    }
    for (const char* szTool : {VELMORIN_CLI_PATH, VELMORIN_PROJECTOR_PATH}) {
        const ProgramResult version = RunProgram({szTool, "--version"});
        EXPECT_EQ(version.nExitCode, 0);
        const std::string strName = std::string(szTool).substr(std::string(szTool).rfind('/') + 1);
        EXPECT_EQ(version.strOutput, strName + " 0.1.0\n");
    }
    EXPECT_EQ(RunHost("-V").strOutput, "velmorin 0.1.0\n");
    EXPECT_EQ(RunProgram({VELMORIN_PROJECTOR_PATH, "-V"}).strOutput, "velmorin-projector 0.1.0\n");
    // Output that cannot be written is a failure that says so.
    for (const char* szCommand : {"\"$0\" --version", "\"$0\" help stream", "\"$1\" --version", "\"$1\" --help"}) {
        const ProgramResult full = RunProgram(
            {"sh", "-c", std::string(szCommand) + " >/dev/full 2>&1", VELMORIN_CLI_PATH, VELMORIN_PROJECTOR_PATH});
        EXPECT_EQ(full.nExitCode, 1) << szCommand;
        const ProgramResult told = RunProgram(
            {"sh", "-c", std::string(szCommand) + " 2>&1 >/dev/full", VELMORIN_CLI_PATH, VELMORIN_PROJECTOR_PATH});
        EXPECT_TRUE(Has(told.strOutput, "cannot write to standard output")) << szCommand << ": " << told.strOutput;
    }
    for (const char* szArgs : {"--help", "-h", "help"}) {
        const ProgramResult help = RunHost(szArgs);
        EXPECT_EQ(help.nExitCode, 0);
        for (const char* szCommand : {"stream HOST[:PORT]", "devices", "demo", "exit status 130 after Ctrl-C"}) {
            EXPECT_TRUE(Has(help.strOutput, szCommand)) << szArgs << ": " << szCommand;
        }
    }
    // Each command has its own help, however it is asked for.
    const std::pair<const char*, const char*> helpCases[] = {
        {"stream --help", "usage: velmorin stream HOST[:PORT]"},
        {"stream 127.0.0.1 -h", "--reconnect-forever"},
        {"help stream", "--device NAME|INDEX"},
        {"devices -h", "usage: velmorin devices"},
        {"demo --help", "usage: velmorin demo"},
    };
    for (const auto& [szArgs, szText] : helpCases) {
        const ProgramResult help = RunHost(szArgs);
        EXPECT_EQ(help.nExitCode, 0) << szArgs;
        EXPECT_TRUE(Has(help.strOutput, szText)) << szArgs << ": " << help.strOutput;
        EXPECT_FALSE(Has(help.strOutput, "commands:")) << szArgs << ": the global help instead";
    }
}

// Two microphones with content of their own: the list, the default choice,
// and a stream from the one chosen by index, by name or by PCM name (reached
// by the host name localhost) that carries that one's sound.
TEST(CliHost, DevicesListsAndStreamCapturesTheChosenDevice) {
    const std::string strLineIn = MakeFrameCounterPcm(1u << 18);
    const std::string strVirtual = MakeFrameCounterPcm(1u << 18, 1u << 24);
    AlsaVirtualMic mics(strLineIn, "Line In");
    ASSERT_TRUE(mics.AddMic("second", strVirtual, "Velmorin Virtual Mic"));
    const ProgramResult devices = RunHost("devices");
    EXPECT_EQ(devices.nExitCode, 0) << devices.strOutput;
    EXPECT_TRUE(Has(devices.strOutput, "capture devices (listed by ALSA):\n")) << devices.strOutput;
    EXPECT_TRUE(Has(devices.strOutput, "   0  Line In                          velmorin_virtual_mic\n"))
        << devices.strOutput;
    EXPECT_TRUE(Has(devices.strOutput, "*  1  Velmorin Virtual Mic             second\n")) << devices.strOutput;
    const ProgramResult marked = RunHost("devices --device 'line in'");
    EXPECT_TRUE(Has(marked.strOutput, "*  0  Line In")) << marked.strOutput;

    struct Case {
        std::string strArgs;
        const std::string* pExpected;
        const char* szShown;  // in the output, and with -q not
    };
    TempDir dir;
    const Case cases[] = {
        {"", &strVirtual, "connecting to localhost (127.0.0.1):"},  // the rule: the one with "Virtual" in its name
        {" --device 0 --log " + dir.File("copy.log"), &strLineIn, "capturing from \"Line In\" (ALSA)"},
        {" -d 'Line In' -q", &strLineIn, nullptr},
        {" --device=velmorin_virtual_mic -v", &strLineIn, "library: streaming for "},  // the library's status
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strArgs);
        Emulators emulators;
        auto* pEmulator = emulators.Start();
        const ProgramResult stream =
            RunHost("stream localhost:" + std::to_string(pEmulator->Port()) + " --seconds 1 --buffer 8192" + c.strArgs);
        EXPECT_EQ(stream.nExitCode, 0) << stream.strOutput;
        if (c.szShown != nullptr) {
            EXPECT_TRUE(Has(stream.strOutput, c.szShown)) << stream.strOutput;
        } else {  // -q: warnings (the unpaced microphone's drops), errors and the summary only
            EXPECT_FALSE(Has(stream.strOutput, "connecting to")) << stream.strOutput;
            EXPECT_FALSE(Has(stream.strOutput, "capturing from")) << stream.strOutput;
            EXPECT_TRUE(Has(stream.strOutput, "stopped after ")) << stream.strOutput;
        }
        EXPECT_TRUE(pEmulator->WaitForClosed(1, 3000));
        // The first three buffers go out before any acknowledgement can drop
        // one; the unpaced microphone yields its file from the start.
        const std::vector<uint8_t> vecReceived = pEmulator->ReceivedPcm();
        ASSERT_GE(vecReceived.size(), 3 * 8192u);
        EXPECT_EQ(std::string(vecReceived.begin(), vecReceived.begin() + 3 * 8192), c.pExpected->substr(0, 3 * 8192));
    }

    // The library's log tells the list and the choice.
    std::ifstream copy(dir.File("copy.log"));
    const std::string strLog((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>());
    for (const char* szText : {"INFO  | Capture devices: 2 listed by ALSA [",
                               "INFO  | Capture device 0: \"Line In\" (source velmorin_virtual_mic) [",
                               "INFO  | Capture device 1: \"Velmorin Virtual Mic\" (source second) [",
                               "INFO  | Capture device chosen: 0 \"Line In\" (named by VELMORIN_CAPTURE_DEVICE) ["}) {
        EXPECT_TRUE(Has(strLog, szText)) << szText << "\n" << strLog;
    }

    // A device that is not listed: exit 2 and the list, before anything connects.
    const ProgramResult missing = RunHost("stream 127.0.0.1:9 --device 'Line Out'");
    EXPECT_EQ(missing.nExitCode, 2) << missing.strOutput;
    EXPECT_TRUE(Has(missing.strOutput, "'Line Out' is no capture device listed by ALSA")) << missing.strOutput;
    EXPECT_TRUE(Has(missing.strOutput, "   1  Velmorin Virtual Mic")) << missing.strOutput;
    ScopedEnv setting("VELMORIN_CAPTURE_DEVICE", "7");
    const ProgramResult badSetting = RunHost("devices");
    EXPECT_EQ(badSetting.nExitCode, 2) << badSetting.strOutput;
    EXPECT_TRUE(Has(badSetting.strOutput, "VELMORIN_CAPTURE_DEVICE=\"7\" names no capture device"))
        << badSetting.strOutput;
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
    // No sound server where the session's own would be.
    ScopedEnv noServer("PULSE_SERVER", "");
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path());
    ScopedEnv pulseRuntime("PULSE_RUNTIME_PATH", dir.Path());
    const ProgramResult devices = RunHost("devices");
    EXPECT_EQ(devices.nExitCode, 1);
    EXPECT_TRUE(Has(devices.strOutput, "no capture devices that capture real sound (listed by ALSA)"))
        << devices.strOutput;
    Emulators emulators;
    auto* pEmulator = emulators.Start();
    const ProgramResult stream = RunHost("stream 127.0.0.1:" + std::to_string(pEmulator->Port()));
    EXPECT_EQ(stream.nExitCode, 1);
    EXPECT_TRUE(Has(stream.strOutput, "start failed (-30)")) << stream.strOutput;
    EXPECT_TRUE(Has(stream.strOutput, "velmorin stream: no sound server answers")) << stream.strOutput;
}

// The machine's own ALSA configuration (with its JACK, OSS and other plugin
// devices) and no sound server: nothing but our own lines on either stream.
TEST(CliHost, DevicesWithoutASoundServerPrintNoThirdPartyText) {
    TempDir dir;
    ScopedEnv backend("VELMORIN_CAPTURE_BACKEND", "auto");
    // No server at the places the session's own would be.
    const std::string strNoServer = "unset ALSA_CONFIG_PATH PULSE_SERVER; export XDG_RUNTIME_DIR='" + dir.Path() +
                                    "' PULSE_RUNTIME_PATH='" + dir.Path() + "'; \"$0\" devices";
    const ProgramResult errors = RunProgram({"sh", "-c", strNoServer + " 2>&1 >/dev/null", VELMORIN_CLI_PATH});
    EXPECT_EQ(errors.strOutput, "") << "standard error";
    const ProgramResult output = RunProgram({"sh", "-c", strNoServer + " 2>/dev/null", VELMORIN_CLI_PATH});
    std::istringstream lines(output.strOutput);
    for (std::string strLine; std::getline(lines, strLine);) {
        const bool bOurs = strLine.rfind("capture devices (listed by ALSA):", 0) == 0 ||
                           strLine.rfind("no capture devices that capture real sound", 0) == 0 ||
                           strLine.rfind("(* = the device a stream captures", 0) == 0 ||
                           strLine.rfind("(no sound server answers", 0) == 0 ||
                           (strLine.size() > 5 && strLine.compare(2, 1, " ") == 0 && isdigit(strLine[3]) != 0);
        EXPECT_TRUE(bOurs) << strLine;
    }
    // It says that no server runs, and how to start one.
    EXPECT_TRUE(Has(output.strOutput, "no sound server answers")) << output.strOutput;
    EXPECT_TRUE(Has(output.strOutput, "systemctl --user start pipewire-pulse")) << output.strOutput;
}

// A PULSE_SERVER that does not answer is named, not silently replaced by ALSA.
TEST(CliHost, ASilentPulseServerIsAnErrorNamingIt) {
    TempDir dir;
    ScopedEnv backend("VELMORIN_CAPTURE_BACKEND", "auto");
    const std::string strServer = "unix:" + dir.File("no-server");
    ScopedEnv noServer("PULSE_SERVER", strServer);
    for (const char* szArgs : {"devices", "stream 127.0.0.1 --seconds 1"}) {
        const ProgramResult result = RunHost(szArgs);
        EXPECT_EQ(result.nExitCode, 1) << szArgs << ": " << result.strOutput;
        EXPECT_TRUE(
            Has(result.strOutput, "PULSE_SERVER=\"" + strServer + "\" names a sound server that does not answer"))
            << szArgs << ": " << result.strOutput;
    }
}

// For a service: a start that finds no projector is tried again until one
// answers, and SIGTERM then ends the stream cleanly, by that signal.
TEST(CliHost, ReconnectForeverRetriesTheStartUntilTheProjectorComes) {
    AlsaVirtualMic mic(MakeFrameCounterPcm(1u << 16));
    RefusingPort refusing;
    ChildProcess::Streams streams;
    streams.nStderr = ChildProcess::kAsStdout;
    ChildProcess host;
    ASSERT_TRUE(host.Start({VELMORIN_CLI_PATH, "stream", "127.0.0.1:" + std::to_string(refusing.Port()),
                            "--reconnect-forever", "--json", "-"},
                           streams))
        << host.Error();
    ASSERT_TRUE(host.WaitForOutput("trying again in 5.0 s", 20000)) << host.Output();
    ASSERT_TRUE(refusing.StartListening());
    ASSERT_TRUE(host.WaitForOutput("\"type\":\"connected\"", 20000)) << host.Output();
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(5000), 128 + SIGTERM) << host.Output();
    const std::string strOutput = host.Output();
    EXPECT_TRUE(Has(strOutput, "{\"type\":\"error\",\"text\":\"start failed (-10): no connection")) << strOutput;
    EXPECT_TRUE(Has(strOutput, "{\"type\":\"summary\",")) << strOutput;
    EXPECT_TRUE(Has(strOutput, "\"stopped\":true}")) << strOutput;
}

// A sound server with two outputs: devices lists their monitors with the
// server's source names, and a stream of the second one's monitor (not the
// default) carries, bit-exact, what is played into that output alone.
TEST(CliHost, StreamCapturesAChosenSourceOfTheSoundServer) {
    VirtualSpeaker speaker(44100, 2, "s16le", VirtualSpeaker::Route::kPulse);
    ASSERT_TRUE(speaker.Ok());
    ASSERT_TRUE(speaker.AddSink("velmorin_second", "Second Output"));
    const ProgramResult devices = RunHost("devices");
    EXPECT_EQ(devices.nExitCode, 0) << devices.strOutput;
    EXPECT_TRUE(Has(devices.strOutput, "*  0  Monitor of Virtual Speaker")) << devices.strOutput;
    EXPECT_TRUE(Has(devices.strOutput, "Monitor of Second Output         velmorin_second.monitor\n"))
        << devices.strOutput;
    // The server's own PULSE_SOURCE names the default device; VELMORIN_CAPTURE_DEVICE and --device go first.
    {
        ScopedEnv source("PULSE_SOURCE", "velmorin_second.monitor");
        EXPECT_TRUE(Has(RunHost("devices").strOutput, "*  1  Monitor of Second Output")) << "PULSE_SOURCE";
        EXPECT_TRUE(Has(RunHost("devices -d0").strOutput, "*  0  Monitor of Virtual Speaker")) << "--device";
        ScopedEnv setting("VELMORIN_CAPTURE_DEVICE", "0");
        EXPECT_TRUE(Has(RunHost("devices").strOutput, "*  0  Monitor of Virtual Speaker")) << "the setting";
    }
    {
        ScopedEnv source("PULSE_SOURCE", "no_such_source");
        const ProgramResult bad = RunHost("devices");
        EXPECT_EQ(bad.nExitCode, 2) << bad.strOutput;
        EXPECT_TRUE(Has(bad.strOutput, "PULSE_SOURCE=\"no_such_source\" names no capture device")) << bad.strOutput;
    }

    Emulators emulators;
    auto* pEmulator = emulators.Start();
    ChildProcess::Streams streams;
    streams.nStderr = ChildProcess::kAsStdout;
    ChildProcess host;
    ASSERT_TRUE(host.Start({VELMORIN_CLI_PATH, "stream", "127.0.0.1:" + std::to_string(pEmulator->Port()), "--seconds",
                            "4", "--device", "velmorin_second.monitor"},
                           streams))
        << host.Error();
    ASSERT_TRUE(host.WaitForOutput("capturing from \"Monitor of Second Output\"", 10000)) << host.Output();
    TempDir dir;
    const std::string strPlayed = MakeFrameCounterPcm(22050);  // half a second
    {
        std::ofstream file(dir.File("played.raw"), std::ios::binary);
        file.write(strPlayed.data(), static_cast<std::streamsize>(strPlayed.size()));
    }
    const ProgramResult play = RunProgram({"paplay", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                                           "--device=velmorin_second", dir.File("played.raw")});
    EXPECT_EQ(play.nExitCode, 0) << play.strOutput;
    EXPECT_EQ(host.Wait(10000), 0) << host.Output();
    const std::vector<uint8_t> vecReceived = pEmulator->ReceivedPcm();
    const std::string strReceived(vecReceived.begin(), vecReceived.end());
    EXPECT_NE(strReceived.find(strPlayed), std::string::npos)
        << "the played sound is not in the " << strReceived.size() << " bytes received";
    // The summary counts every chunk the library sent, the last ones before the stop too.
    ASSERT_TRUE(pEmulator->WaitForClosed(1, 3000));
    const std::string strOutput = host.Output();
    const size_t nAt = strOutput.find("stopped after ");
    ASSERT_NE(nAt, std::string::npos) << strOutput;
    const size_t nCount = strOutput.find(": ", nAt) + 2;
    EXPECT_EQ(std::strtoull(strOutput.c_str() + nCount, nullptr, 10), pEmulator->Snapshot().totals.nChunks)
        << strOutput;
}

// A network namespace of the test's own with its own hosts file (`ip netns
// exec` puts /etc/netns/NAME/hosts in place of /etc/hosts): the projector's
// name can move to another address while a stream runs. Root only.
class NamedProjectorNetwork {
public:
    NamedProjectorNetwork()
        : m_strName("velmorin-follow-" + std::to_string(getpid())), m_strDir("/etc/netns/" + m_strName) {
        if (geteuid() != 0 || RunProgram({"ip", "netns", "add", m_strName}).nExitCode != 0) return;
        m_bAdded = true;
        m_bMadeNetnsDir = access("/etc/netns", F_OK) != 0;
        m_bOk = RunProgram({"ip", "-n", m_strName, "link", "set", "lo", "up"}).nExitCode == 0 &&
                RunProgram({"mkdir", "-p", m_strDir}).nExitCode == 0;
    }
    ~NamedProjectorNetwork() {
        if (m_bAdded) RunProgram({"ip", "netns", "del", m_strName});
        RunProgram({"rm", "-rf", m_strDir});
        if (m_bMadeNetnsDir) rmdir("/etc/netns");  // only when empty
    }
    NamedProjectorNetwork(const NamedProjectorNetwork&) = delete;
    NamedProjectorNetwork& operator=(const NamedProjectorNetwork&) = delete;

    bool Ok() const { return m_bOk; }
    // The name resolves to this address from now on (the file is rewritten in place).
    bool Point(const std::string& strName, const std::string& strAddress) const {
        std::ofstream hosts(m_strDir + "/hosts", std::ios::trunc);
        hosts << "127.0.0.1 localhost\n" << strAddress << " " << strName << "\n";
        return hosts.good();
    }
    std::vector<std::string> Inside(std::vector<std::string> vecArgs) const {
        vecArgs.insert(vecArgs.begin(), {"ip", "netns", "exec", m_strName});
        return vecArgs;
    }

private:
    std::string m_strName;
    std::string m_strDir;
    bool m_bAdded = false;
    bool m_bMadeNetnsDir = false;
    bool m_bOk = false;
};

// A service that streams to a projector by name follows the name: when the
// projector is gone for a while and its name points elsewhere, the stream
// goes on at the new address.
// A server running at 48 kHz: the stream takes the source's own format by
// default, and the sound arrives bit for bit; --rate still overrides.
TEST(CliHost, TheDefaultFormatFollowsTheSourceSoTheSoundIsBitExact) {
    VirtualSpeaker speaker(48000, 2, "s16le", VirtualSpeaker::Route::kPulse);
    ASSERT_TRUE(speaker.Ok());
    Emulators emulators;
    auto* pEmulator = emulators.Start();
    ChildProcess::Streams streams;
    streams.nStderr = ChildProcess::kAsStdout;
    ChildProcess host;
    ASSERT_TRUE(
        host.Start({VELMORIN_CLI_PATH, "stream", "127.0.0.1:" + std::to_string(pEmulator->Port()), "--seconds", "4"},
                   streams))
        << host.Error();
    ASSERT_TRUE(host.WaitForOutput("capturing from", 10000)) << host.Output();
    EXPECT_TRUE(Has(host.Output(), "(48000 Hz, 2 channels, 16 bits, 24000-byte buffers)")) << host.Output();
    const std::string strPlayed = MakeFrameCounterPcm(24000);  // half a second
    EXPECT_TRUE(speaker.Play(strPlayed, true));
    EXPECT_EQ(host.Wait(10000), 0) << host.Output();
    const std::vector<uint8_t> vecReceived = pEmulator->ReceivedPcm();
    const std::string strReceived(vecReceived.begin(), vecReceived.end());
    EXPECT_NE(strReceived.find(strPlayed), std::string::npos)
        << "the played sound is not in the " << strReceived.size() << " bytes received";

    const ProgramResult overridden =
        RunHost("stream 127.0.0.1:" + std::to_string(pEmulator->Port()) + " --seconds 1 --rate 44100 --buffer 4410");
    EXPECT_TRUE(Has(overridden.strOutput, "(44100 Hz, 2 channels, 16 bits, 4410-byte buffers)"))
        << overridden.strOutput;
}

TEST(CliHost, ReconnectForeverFollowsTheNameToANewAddress) {
    NamedProjectorNetwork network;
    if (!network.Ok()) GTEST_SKIP() << "needs root and ip netns";
    AlsaVirtualMic mic(MakeFrameCounterPcm(1u << 16));
    ASSERT_TRUE(network.Point("velmorin-test-projector", "127.0.0.1"));
    ChildProcess first, second, host;
    ChildProcess::Streams streams;
    streams.nStderr = ChildProcess::kAsStdout;
    ASSERT_TRUE(
        first.Start(network.Inside({VELMORIN_PROJECTOR_PATH, "--address", "127.0.0.1", "--port", "0"}), streams));
    ASSERT_TRUE(first.WaitForOutput("listening on 127.0.0.1:", 5000)) << first.Output();
    const std::string strListening = first.Output();
    const std::string strPort = strListening.substr(strListening.find("127.0.0.1:") + 10, 5);
    const std::string strPortDigits = strPort.substr(0, strPort.find_first_not_of("0123456789"));
    ASSERT_TRUE(
        second.Start(network.Inside({VELMORIN_PROJECTOR_PATH, "--address", "127.0.0.2", "--port", strPortDigits}),
                     streams));
    ASSERT_TRUE(second.WaitForOutput("listening on 127.0.0.2:", 5000)) << second.Output();
    ASSERT_TRUE(host.Start(network.Inside({VELMORIN_CLI_PATH, "stream", "velmorin-test-projector:" + strPortDigits,
                                           "--reconnect-forever", "--json", "-", "--buffer", "8192"}),
                           streams));
    ASSERT_TRUE(host.WaitForOutput("\"type\":\"connected\"", 15000)) << host.Output();
    ASSERT_TRUE(network.Point("velmorin-test-projector", "127.0.0.2"));
    first.Stop(SIGTERM, 5000);
    ASSERT_TRUE(host.WaitForOutput("\"type\":\"moved\"", 20000)) << host.Output();
    ASSERT_TRUE(host.WaitForOutput("\"type\":\"reconnected\"", 20000)) << host.Output();
    EXPECT_TRUE(second.WaitForOutput("connection 1 from 127.0.0.", 5000)) << second.Output();
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(5000), 128 + SIGTERM) << host.Output();
    EXPECT_TRUE(Has(host.Output(), "\"address\":\"127.0.0.2\",\"was\":\"127.0.0.1\"")) << host.Output();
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
    const ProgramResult result =
        RunHost("stream 127.0.0.1:" + std::to_string(pEmulator->Port()) + " --seconds 6 --log " + dir.File("copy.log") +
                " --json " + dir.File("status.jsonl"));
    EXPECT_EQ(result.nExitCode, 0) << result.strOutput;
    const std::string& strOut = result.strOutput;
    for (const char* szText :
         {"connected to 127.0.0.1:", "capturing from \"Monitor of Virtual Speaker\" (PulseAudio server unix:",
          "the projector closed the connection", "reconnecting…", "reconnected after ", "dropped ",
          "(flow control: the projector acknowledges too slowly)",
          "warning: no sound from \"Monitor of Virtual Speaker\" for 5 s (all zeros)", ", 1 reconnect, "}) {
        EXPECT_TRUE(Has(strOut, szText)) << szText << "\n" << strOut;
    }
    // Connection events come in their order.
    EXPECT_LT(strOut.find("the projector closed the connection"), strOut.find("reconnecting…"));
    EXPECT_LT(strOut.find("reconnecting…"), strOut.find("reconnected after"));
    std::ifstream copy(dir.File("copy.log"));
    const std::string strCopy((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(Has(strCopy, "SendAudioChunk drop one audio chunk")) << "the log copy is incomplete";
    EXPECT_TRUE(Has(strCopy, "======== Begin Velmorin Log ========"));
    // The same events as JSON lines, in their order.
    std::ifstream json(dir.File("status.jsonl"));
    std::vector<std::string> vecTypes;
    for (std::string strLine; std::getline(json, strLine);) {
        ASSERT_EQ(strLine.rfind("{\"type\":\"", 0), 0u) << strLine;
        ASSERT_EQ(strLine.back(), '}') << strLine;
        const std::string strType = strLine.substr(9, strLine.find('"', 9) - 9);
        if (strType != "status" && (vecTypes.empty() || vecTypes.back() != strType)) vecTypes.push_back(strType);
    }
    for (const char* szType :
         {"start", "connected", "device", "lost", "reconnecting", "reconnected", "sound_lost", "silence", "summary"}) {
        EXPECT_NE(std::find(vecTypes.begin(), vecTypes.end(), szType), vecTypes.end()) << szType;
    }
    EXPECT_LT(std::find(vecTypes.begin(), vecTypes.end(), "lost"),
              std::find(vecTypes.begin(), vecTypes.end(), "reconnected"));
    EXPECT_EQ(vecTypes.back(), "summary");
}

// Starts `velmorin stream` at the emulator with its JSON lines in strJsonPath
// and waits until the emulator has five chunks.
::testing::AssertionResult StartStreamWithStatusFile(ChildProcess& host, projector::ProjectorEmulator& emulator,
                                                     const char* szSeconds, const std::string& strJsonPath) {
    ChildProcess::Streams streams;
    streams.nStderr = ChildProcess::kAsStdout;
    if (!host.Start({VELMORIN_CLI_PATH, "stream", "127.0.0.1:" + std::to_string(emulator.Port()), "--seconds",
                     szSeconds, "--json", strJsonPath},
                    streams)) {
        return ::testing::AssertionFailure() << host.Error();
    }
    if (!host.WaitForOutput("capturing from", 10000) || !emulator.WaitForChunks(5, 10000)) {
        return ::testing::AssertionFailure() << host.Output();
    }
    return ::testing::AssertionSuccess();
}

// The number a JSON line holds under szName, or -1.
long long JsonNumber(const std::string& strLine, const char* szName) {
    const size_t nAt = strLine.find(std::string("\"") + szName + "\":");
    return nAt == std::string::npos ? -1LL : std::strtoll(strLine.c_str() + nAt + std::strlen(szName) + 3, nullptr, 10);
}

// A projector away for 4 s while the paced speaker plays: the outage is told
// once, as time without a connection, and not again as sound the capture lost
// while the library reconnected (the recorder's buffers overflow meanwhile).
TEST(CliHost, StreamCountsAnOutageOnceAsTimeWithoutAConnection) {
    VirtualSpeaker speaker(44100, 2, "s16le", VirtualSpeaker::Route::kPulse);
    ASSERT_TRUE(speaker.Ok());
    ASSERT_TRUE(speaker.Play(MakeFrameCounterPcm(44100 * 20)));
    Emulators emulators;
    auto* pEmulator = emulators.Start(projector::Options{});
    TempDir dir;
    ChildProcess host;
    ASSERT_TRUE(StartStreamWithStatusFile(host, *pEmulator, "10", dir.File("status.jsonl")));
    ASSERT_TRUE(pEmulator->Restart(4000));
    EXPECT_EQ(host.Wait(20000), 0) << host.Output();
    EXPECT_TRUE(Has(host.Output(), "refuses connections; trying again")) << host.Output();
    EXPECT_FALSE(Has(host.Output(), "the reader fell behind")) << host.Output();
    std::ifstream json(dir.File("status.jsonl"));
    std::string strSummary;
    for (std::string strLine; std::getline(json, strLine);) {
        if (strLine.rfind("{\"type\":\"summary\"", 0) == 0) strSummary = strLine;
    }
    ASSERT_FALSE(strSummary.empty()) << host.Output();
    const auto Field = [&](const char* szName) { return JsonNumber(strSummary, szName); };
    EXPECT_GE(Field("down_ms"), 3500) << strSummary;
    EXPECT_EQ(Field("capture_lost_ms"), 0) << strSummary;
    EXPECT_EQ(Field("reconnects"), 1) << strSummary;
}

// A sound server killed and started again mid-stream: the tool tells the
// capture device away and back in its own words and as JSON lines, and its
// summary counts the time away as capture loss, not as the reader's.
TEST(CliHost, StreamTellsTheCaptureDeviceAwayAndBack) {
    VirtualSpeaker speaker(44100, 2, "s16le", VirtualSpeaker::Route::kPulse);
    ASSERT_TRUE(speaker.Ok());
    Emulators emulators;
    auto* pEmulator = emulators.Start(projector::Options{});
    TempDir dir;
    ChildProcess host;
    ASSERT_TRUE(StartStreamWithStatusFile(host, *pEmulator, "30", dir.File("status.jsonl")));
    speaker.Stop();
    ASSERT_TRUE(host.WaitForOutput("the capture device went away; waiting for it to come back", 10000))
        << host.Output();
    ASSERT_TRUE(speaker.Restart());
    ASSERT_TRUE(host.WaitForOutput("the capture device is back after ", 10000)) << host.Output();
    host.Signal(SIGINT);
    EXPECT_EQ(host.Wait(10000), 128 + SIGINT) << host.Output();
    EXPECT_FALSE(Has(host.Output(), "the reader fell behind")) << host.Output();
    EXPECT_TRUE(Has(host.Output(), "of it while the capture device was away, once)")) << host.Output();

    std::ifstream json(dir.File("status.jsonl"));
    std::string strSummary;
    bool bGoneLine = false;
    bool bBackLine = false;
    for (std::string strLine; std::getline(json, strLine);) {
        bGoneLine |= strLine.rfind("{\"type\":\"capture_gone\"", 0) == 0;
        bBackLine |= strLine.rfind("{\"type\":\"capture_back\"", 0) == 0;
        if (strLine.rfind("{\"type\":\"summary\"", 0) == 0) strSummary = strLine;
    }
    EXPECT_TRUE(bGoneLine && bBackLine);
    const auto Field = [&](const char* szName) { return JsonNumber(strSummary, szName); };
    EXPECT_EQ(Field("capture_outages"), 1) << strSummary;
    EXPECT_GE(Field("capture_gone_ms"), 400) << strSummary;  // reopened every 0.5 s
    EXPECT_GE(Field("capture_lost_ms"), Field("capture_gone_ms")) << strSummary;
    EXPECT_EQ(Field("down_ms"), 0) << strSummary;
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
    ASSERT_TRUE(
        host.Start({VELMORIN_CLI_PATH, "stream", "127.0.0.1:" + std::to_string(pEmulator->Port()), "--seconds", "30"},
                   streams))
        << host.Error();
    ASSERT_TRUE(host.WaitForOutput("warning: no sound from \"Monitor of Virtual Speaker\"", 15000)) << host.Output();
    ASSERT_TRUE(speaker.Play(MakeFrameCounterPcm(44100 * 10)));
    EXPECT_TRUE(host.WaitForOutput("sound from \"Monitor of Virtual Speaker\" again", 10000)) << host.Output();
    host.Signal(SIGINT);
    EXPECT_EQ(host.Wait(10000), 128 + SIGINT) << host.Output();  // a stop asked for ends by its signal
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
        // A stop asked for ends the command by that signal after its summary.
        {"streaming", Projector::kServing, "capturing from", {SIGINT}, 130},
        {"reconnecting", Projector::kGoneAfterAConnection, "reconnecting…", {SIGINT}, 130},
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
        EXPECT_EQ(Has(strOutput, "stopped after"),
                  c.nExpectedExit != kKilledAtOnce && c.projector != Projector::kRefusing)
            << strOutput;
    }
}

TEST(CliHost, DemoReportsABitExactMatch) {
    TempDir dir;
    const ProgramResult result = RunHost("demo --seconds 2 --out " + dir.File("received.wav"));
    EXPECT_EQ(result.nExitCode, 0) << result.strOutput;
    EXPECT_NE(result.strOutput.find("bit-exact           yes"), std::string::npos) << result.strOutput;
    EXPECT_NE(result.strOutput.find("reconnects          0"), std::string::npos) << result.strOutput;
    EXPECT_NE(result.strOutput.find("silence             "), std::string::npos) << result.strOutput;
    EXPECT_NE(result.strOutput.find("sound lost          0.00 s"), std::string::npos) << result.strOutput;
}

// The demo stops as the stream does: the summary, then the end by the signal.
// Into the journal (JOURNAL_STREAM names the file the output goes to) every
// line carries its priority; without a terminal the status line comes once
// while nothing changes, and without "(Ctrl-C stops)".
TEST(CliHost, JournalLinesCarryTheirPriority) {
    TempDir dir;
    VirtualSpeaker speaker;
    ASSERT_TRUE(speaker.Ok());
    Emulators emulators;
    auto* pEmulator = emulators.Start();
    const auto journal = [&](const std::string& strArgs) {
        return RunProgram({"sh", "-c",
                           "f=\"$1/journal\"; : >\"$f\"; JOURNAL_STREAM=$(stat -c %d:%i \"$f\") \"$0\" " + strArgs +
                               " >>\"$f\" 2>&1; cat \"$f\"",
                           VELMORIN_CLI_PATH, dir.Path()})
            .strOutput;
    };
    const std::string strStream = journal("stream 127.0.0.1:" + std::to_string(pEmulator->Port()) + " --seconds 3");
    EXPECT_TRUE(Has(strStream, "<6>connecting to 127.0.0.1:")) << strStream;
    EXPECT_TRUE(Has(strStream, "<6>connected to 127.0.0.1:")) << strStream;
    size_t nStatusLines = 0;
    for (size_t nAt = strStream.find("streaming to"); nAt != std::string::npos;
         nAt = strStream.find("streaming to", nAt + 1)) {
        ++nStatusLines;
    }
    EXPECT_EQ(nStatusLines, 1u) << strStream;
    EXPECT_FALSE(Has(strStream, "Ctrl-C")) << strStream;
    {
        ScopedEnv backend("VELMORIN_CAPTURE_BACKEND", "auto");
        ScopedEnv noServer("PULSE_SERVER", "unix:" + dir.File("no-server"));
        const std::string strError = journal("stream 127.0.0.1");
        EXPECT_TRUE(Has(strError, "<3>velmorin stream: PULSE_SERVER=")) << strError;
    }
    // Not the journal: no prefixes.
    const ProgramResult plain = RunHost("stream http://x");
    EXPECT_EQ(plain.strOutput.rfind("velmorin stream: ", 0), 0u) << plain.strOutput;

    const std::pair<const char*, JournalPriority> levels[] = {
        {"12:00:00.000 ERROR | send failed", JournalPriority::kError},
        {"12:00:00.000 WARN  | slow", JournalPriority::kWarning},
        {"12:00:00.000 INFO  | connected", JournalPriority::kInfo},
        {"12:00:00.000 DEBUG | chunk 7", JournalPriority::kDebug},
    };
    for (const auto& [szLine, priority] : levels) EXPECT_EQ(LibraryLinePriority(szLine), priority) << szLine;
}

// Without its daemon the demo says what to install and makes nothing.
TEST(CliHost, DemoWithoutItsDaemonSaysWhatToInstallAndLeavesNothing) {
    TempDir dir;
    const ProgramResult demo = RunProgram(
        {"sh", "-c", "cd \"$1\" && PATH=\"$1\" \"$0\" demo --out here.wav 2>&1", VELMORIN_CLI_PATH, dir.Path()});
    EXPECT_EQ(demo.nExitCode, 1) << demo.strOutput;
    EXPECT_EQ(demo.strOutput,
              "velmorin demo: the demo plays into a private PulseAudio daemon, and pulseaudio is not installed: "
              "install the packages pulseaudio and pulseaudio-utils (apt install pulseaudio pulseaudio-utils)\n");
    std::error_code error;
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path(), error)) << "something was left in " << dir.Path();

    // A daemon that does not come up: a failure, and no received audio is left.
    TempDir bin;
    for (const char* szProgram : {"pulseaudio", "pactl", "paplay"}) {
        std::ofstream(bin.File(szProgram)) << "#!/bin/sh\nexit 1\n";
        std::filesystem::permissions(bin.File(szProgram), std::filesystem::perms::owner_all, error);
    }
    const ProgramResult broken =
        RunProgram({"sh", "-c", "cd \"$1\" && PATH=\"$2:$PATH\" \"$0\" demo --out here.wav 2>&1", VELMORIN_CLI_PATH,
                    dir.Path(), bin.Path()});
    EXPECT_EQ(broken.nExitCode, 1) << broken.strOutput;
    EXPECT_TRUE(Has(broken.strOutput, "the virtual speaker (PulseAudio) did not start (--keep keeps its log)"))
        << broken.strOutput;
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path(), error)) << "something was left in " << dir.Path();
}

TEST(CliHost, DemoStoppedByCtrlCEndsByTheSignalAfterItsSummary) {
    TempDir dir;
    ChildProcess::Streams streams;
    streams.nStderr = ChildProcess::kAsStdout;
    ChildProcess demo;
    ASSERT_TRUE(demo.Start({VELMORIN_CLI_PATH, "demo", "--seconds", "30", "--out", dir.File("received.wav")}, streams));
    ASSERT_TRUE(demo.WaitForOutput("| chunks ", 30000)) << demo.Output();
    demo.Signal(SIGINT);
    EXPECT_EQ(demo.Wait(10000), 128 + SIGINT) << demo.Output();
    EXPECT_TRUE(Has(demo.Output(), "bit-exact           not checked: interrupted")) << demo.Output();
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

// The host's files of a run are its user's alone: an owner-only folder under
// a fresh name, and a file made there only when nothing (a planted file or
// link) is at its path.
TEST(CliPrivateFiles, FolderAndFileAreOwnerOnlyAndNeverPlanted) {
    WorkDir first("velmorin-private-test");
    WorkDir second("velmorin-private-test");
    ASSERT_FALSE(first.Path().empty());
    EXPECT_NE(first.Path(), second.Path());
    struct stat status {};
    ASSERT_EQ(stat(first.Path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    ASSERT_TRUE(CreatePrivateFile(first.File("new.log")));
    ASSERT_EQ(stat(first.File("new.log").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_FALSE(CreatePrivateFile(first.File("new.log"))) << "an existing file is not taken over";
    std::filesystem::create_symlink(second.File("target"), first.File("link.log"));
    EXPECT_FALSE(CreatePrivateFile(first.File("link.log")));
    EXPECT_FALSE(std::filesystem::exists(second.File("target"))) << "the link was followed";
}

// The installed program finds the library the installed way: it carries no
// path of the folder it was built in, where a planted library would be loaded.
TEST(CliPrivateFiles, ProgramCarriesNoBuildTreeLibraryPath) {
    std::ifstream in(VELMORIN_CLI_PATH, std::ios::binary);
    const std::string strProgram(std::istreambuf_iterator<char>(in), {});
    ASSERT_FALSE(strProgram.empty());
    EXPECT_EQ(strProgram.find(VELMORIN_LIBRARY_PATH), std::string::npos);
}

}  // namespace
