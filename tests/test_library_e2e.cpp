// Protects the exported start and stop sequences end to end: the real .so (or Velmorin.dll under Wine) loaded
// like a host loads it, the projector emulator and ALSA virtual microphones (Wine's wave-in on Windows).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "projector/ProjectorEmulator.h"
#ifndef _WIN32
#include "support/AlsaVirtualMic.h"
#include "support/ScopedEnv.h"
#endif
#include "support/Emulators.h"
#include "support/FramePattern.h"
#include "support/HostLibrary.h"
#include "support/RefusingPort.h"
#include "support/TestCaptureSource.h"
#include "support/WaitUntil.h"

namespace {

// Each test calls Start and Stop as a host would, then judges the outcome from the return code and
// from what the emulator recorded: connections, announced formats, chunk forms and received audio.
// Audio and closes reach the emulator on their own time, so a test waits with a limit for a count
// before it takes a snapshot and compares numbers. The codes tell how far a start came: -10
// without a connection, -30 without a capture device, -40 for a refused format, the last two only
// after the format was announced. Capture devices and settings must be in place before Start is
// called.
constexpr int kBufferBytes = 17640;  // 0.1 s of 44100 Hz stereo 16-bit

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds. The steady clock keeps a change of the system time from
// bending the limits below.
long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Polls, since the emulator notices a close only some time after the library made it.
bool NoOpenConnection(const projector::ProjectorEmulator& emulator) {
    return WaitUntil([&] { return emulator.Snapshot().nOpenConnections == 0; }, 3000);
}

// The library is loaded when the fixture is constructed, before SetUp makes the microphone. That
// order works because a test's first Start comes after both.
class LibraryEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        m_strSource = MakeFrameCounterPcm(4u << 20);  // 16 MiB, about 95 s of audio
        m_pMic = std::make_unique<TestCaptureSource>(m_strSource);
        // A fatal failure here skips the test body, so no test runs against a missing device or an
        // unloaded library.
        ASSERT_TRUE(m_pMic->Ok());
        ASSERT_TRUE(m_library.Loaded()) << m_library.Error();
    }

    // The tests never delete the returned pointer and use it only while m_emulators lives.
    projector::ProjectorEmulator* StartEmulator(projector::Options options = {}) {
        return m_emulators.Start(std::move(options));
    }

    // Members are destroyed in reverse order: the library goes first, while the projectors and the
    // microphone it may still be using exist. Keep m_library last, as some tests end while it is
    // still streaming.
    std::string m_strSource;
    std::unique_ptr<TestCaptureSource> m_pMic;
    Emulators m_emulators;
    HostLibrary m_library;
};

TEST_F(LibraryEndToEnd, StopWithoutStartAndTwiceIsHarmless) {
    EXPECT_EQ(m_library.Stop(), 0);
    EXPECT_EQ(m_library.Stop(), 0);
}

TEST_F(LibraryEndToEnd, StreamsTheCapturedBytesAndStopsCleanly) {
    auto pEmulator = StartEmulator();
    ASSERT_EQ(m_library.Start("127.0.0.1", pEmulator->Port(), 44100, 2, 16, kBufferBytes), 0);
    // Twenty buffers are 352800 bytes, about 2 s of audio, enough for a gap or a reconnect to show
    // in the counts below.
    ASSERT_TRUE(pEmulator->WaitForBytes(20 * kBufferBytes, 10000));
    EXPECT_EQ(m_library.Stop(), 0);
    // Waiting for the close first makes the snapshot below final for this connection.
    EXPECT_TRUE(pEmulator->WaitForClosed(1, 3000));

    const projector::ProjectorStats stats = pEmulator->Snapshot();
    // Connections are numbered from 1, and a number not yet served gives null.
    const projector::ConnectionStats* pFirst = stats.Connection(1);
    ASSERT_NE(pFirst, nullptr);
    EXPECT_EQ(pFirst->nSampleRate, 44100u);
    EXPECT_EQ(pFirst->nChannels, 2u);
    EXPECT_EQ(pFirst->nBitsPerSample, 16u);
    EXPECT_EQ(pFirst->nFirstSequence, 1u);
    EXPECT_EQ(pFirst->nGaps, 0u);
    // The emulator reports its version by default, so every chunk has to come in the prefix form;
    // a single bare one would make the two counts differ.
    EXPECT_EQ(pFirst->anForms[static_cast<int>(projector::ChunkForm::kPrefixCode)], pFirst->nChunks);
    EXPECT_EQ(stats.nConnectionsServed, 1u);

    // Whole capture buffers in order; flow control may skip some, never cut one.
    if (!TestCaptureSource::kExactContent) return;
    std::string strProblem;
    const std::vector<uint8_t> vecPcm = pEmulator->ReceivedPcm();
    // Guards the iterator arithmetic below, which would run past the end of a shorter vector.
    ASSERT_GE(vecPcm.size(), static_cast<size_t>(kBufferBytes));
    // The first buffer is compared exactly: the stream has to begin at the start of the source,
    // with nothing skipped yet.
    EXPECT_EQ(std::string(vecPcm.begin(), vecPcm.begin() + kBufferBytes), m_strSource.substr(0, kBufferBytes));
    EXPECT_GT(CheckWholeSourceBuffers(vecPcm, m_strSource, kBufferBytes, strProblem), 0) << strProblem;
}

TEST_F(LibraryEndToEnd, StartWhileStreamingMovesToTheNewProjector) {
    auto pFirst = StartEmulator();
    auto pSecond = StartEmulator();
    ASSERT_EQ(m_library.Start("127.0.0.1", pFirst->Port(), 44100, 2, 16, kBufferBytes), 0);
    ASSERT_TRUE(pFirst->WaitForChunks(3, 10000));
    // No Stop in between: this start itself has to end the running stream.
    ASSERT_EQ(m_library.Start("127.0.0.1", pSecond->Port(), 44100, 2, 16, kBufferBytes), 0);
    EXPECT_TRUE(NoOpenConnection(*pFirst));
    // Read only once the connection is closed, so the count can no longer grow rightfully. The
    // wait for three chunks at the second projector then gives a stray chunk time to show up at
    // the first.
    const uint64_t nFirstChunks = pFirst->Snapshot().totals.nChunks;
    EXPECT_TRUE(pSecond->WaitForChunks(3, 10000));
    EXPECT_EQ(pFirst->Snapshot().totals.nChunks, nFirstChunks);
    EXPECT_EQ(pFirst->ConnectionsServed(), 1u);
}

TEST_F(LibraryEndToEnd, PortArgumentUsesItsLowSixteenBits) {
    auto pEmulator = StartEmulator();
    // The low sixteen bits of 0x50000 are zero, so the OR keeps the port intact: port 5000 is
    // passed as 332680, and 332680 modulo 65536 is 5000 again.
    ASSERT_EQ(m_library.Start("127.0.0.1", 0x50000u | pEmulator->Port(), 44100, 2, 16, kBufferBytes), 0);
    EXPECT_TRUE(pEmulator->WaitForChunks(1, 10000));
}

TEST_F(LibraryEndToEnd, SilentProjectorStartsAfterTheVersionWaitInTheBareForm) {
    projector::Options options;
    options.nVersion = projector::kNoVersion;
    auto pEmulator = StartEmulator(options);
    const auto start = Clock::now();
    ASSERT_EQ(m_library.Start("127.0.0.1", pEmulator->Port(), 44100, 2, 16, kBufferBytes), 0);
    // The version wait is 1.5 s; the limit sits 100 ms below it to allow for timer tolerance. A
    // start that skipped the wait would return far sooner.
    EXPECT_GE(MillisecondsSince(start), 1400);
    ASSERT_TRUE(pEmulator->WaitForChunks(5, 10000));
    const projector::ProjectorStats stats = pEmulator->Snapshot();
    const projector::ConnectionStats* pConnection = stats.Connection(1);
    ASSERT_NE(pConnection, nullptr);
    EXPECT_EQ(pConnection->anForms[static_cast<int>(projector::ChunkForm::kBare)], pConnection->nChunks);
}

TEST_F(LibraryEndToEnd, UnreachableProjectorGivesMinus10WithinTheConnectLimit) {
    RefusingPort closedPort;
    const auto start = Clock::now();
    EXPECT_EQ(m_library.Start("127.0.0.1", closedPort.Port()), -10);
    // Refusals come back at once, so only repeated attempts up to the 10 s limit can take this
    // long. The upper bound leaves room for a slow machine.
    EXPECT_GE(MillisecondsSince(start), 9500);
    EXPECT_LT(MillisecondsSince(start), 20000);
}

TEST_F(LibraryEndToEnd, AddressTextsThatAreNoIPv4AddressGiveMinus10AtOnce) {
    // A host name is refused like any other text that is not a dotted address, and 999 exceeds the
    // 255 an address part can hold.
    const char* const addresses[] = {nullptr, "", "not-an-ip", "999.1.1.1", "projector.local"};
    for (const char* szAddress : addresses) {
        const auto start = Clock::now();
        EXPECT_EQ(m_library.Start(szAddress, 5000), -10) << (szAddress ? szAddress : "null");
        EXPECT_LT(MillisecondsSince(start), 1000) << (szAddress ? szAddress : "null") << ": waited for the limit";
    }
}

TEST_F(LibraryEndToEnd, ProjectorListeningTwoSecondsLateIsReached) {
    // Refused attempts are repeated every 150 ms, so the library's next one
    // reaches the port soon after it listens: timed from that moment, not from
    // the start, since the listener thread's own sleep may end late. The limit
    // leaves room for a starved machine and is far below the connect limit.
    constexpr long long kReachLimitMs = 3000;
    RefusingPort latePort;
    // Stays -1 if listening fails or no connection comes, which the check after the join tells
    // apart from a slow connect.
    std::atomic<long long> nReachedMs{-1};
    std::thread lateListener([&] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const auto listening = Clock::now();
        // The 15 s wait outlasts the 10 s connect limit, so this thread gives up only after the
        // start has.
        if (latePort.StartListening() && latePort.WaitForConnection(15000)) nReachedMs = MillisecondsSince(listening);
    });
    // The port only completes the connect; the start then waits out the
    // version (none comes) and takes the device.
    EXPECT_EQ(m_library.Start("127.0.0.1", latePort.Port()), 0);
    // Joined before the result is read. The start above uses EXPECT, not ASSERT, because leaving
    // the test with the thread still joinable would end the process.
    lateListener.join();
    std::printf("reached %lld ms after the port listened\n", nReachedMs.load());
    EXPECT_GE(nReachedMs.load(), 0) << "no attempt reached the port once it listened";
    EXPECT_LT(nReachedMs.load(), kReachLimitMs);
    EXPECT_EQ(m_library.Stop(), 0);
}

TEST_F(LibraryEndToEnd, RefusedFormatsGiveMinus40AndLeaveTheLibraryIdle) {
    auto pEmulator = StartEmulator();
    // In the table, 0x80000002 turns negative as an int while its low sixteen bits are 2, and
    // 0x10010 has 16 in its low bits, so both would pass if cut down. A stereo 16-bit frame takes
    // 4 bytes, one more than the 3-byte buffer.
    struct Case {
        int nRate, nChannels, nBits, nBufferBytes;
    };
    // Channels and bits past the device's 16-bit fields are refused, never
    // cut down to what fits (65538 channels would record stereo), and so is
    // a buffer smaller than one frame.
    const Case cases[] = {{44100, 0, 16, kBufferBytes},
                          {44100, 2, 0, kBufferBytes},
                          {0, 2, 16, kBufferBytes},
                          {44100, 2, 16, 0},
                          {44100, 2, 16, -5},
                          {44100, 2, 13, kBufferBytes},
                          {44100, 65538, 16, kBufferBytes},
                          {44100, static_cast<int>(0x80000002u), 16, kBufferBytes},
                          {44100, 2, 0x10010, kBufferBytes},
                          {44100, 2, 16, 3}};
    uint32_t nConnections = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(m_library.Start("127.0.0.1", pEmulator->Port(), c.nRate, c.nChannels, c.nBits, c.nBufferBytes), -40)
            << c.nRate << "/" << c.nChannels << "/" << c.nBits << "/" << c.nBufferBytes;
        // Each refused start still opens one connection, so after the n-th case n of them must be
        // closed. Waiting here also keeps one case's connection from overlapping the next.
        ++nConnections;
        EXPECT_TRUE(pEmulator->WaitForClosed(nConnections, 5000));
    }
    // Each start announced its format before it refused the capture.
    const projector::ProjectorStats stats = pEmulator->Snapshot();
    EXPECT_EQ(stats.totals.nChunks, 0u);
    for (const projector::ConnectionStats& connection : stats.vecConnections) EXPECT_TRUE(connection.bAnnounced);
    // Idle and consistent: a good start works at once.
    ASSERT_EQ(m_library.Start("127.0.0.1", pEmulator->Port(), 44100, 2, 16, kBufferBytes), 0);
    EXPECT_TRUE(pEmulator->WaitForChunks(1, 10000));
}

#ifndef _WIN32
// The device list and the choice among devices, by the rule or by
// VELMORIN_CAPTURE_DEVICE, each list in a process of its own.
struct DeviceListCase {
    const char* szName;
    std::vector<const char*> vecDescriptions;
    // Index into vecDescriptions, which is also the order in which the devices are listed.
    int nChosen;  // -1: no device at all, or none that the setting names
    // Null leaves the variable alone, while empty text sets it to an empty value; the two are
    // separate cases that must both follow the rule.
    const char* szSetting = nullptr;
};

// GoogleTest finds this by argument lookup and prints the name; otherwise it would dump the bytes
// of the struct.
void PrintTo(const DeviceListCase& c, std::ostream* pOut) { *pOut << c.szName; }

class DeviceChoiceEndToEnd : public testing::TestWithParam<DeviceListCase> {};

TEST_P(DeviceChoiceEndToEnd, StartRecordsFromTheChosenDevice) {
    const DeviceListCase& c = GetParam();
    TempDir dir;
    std::unique_ptr<AlsaVirtualMic> pMics;
    std::unique_ptr<ScopedEnv> pEmptyConfig;
    // An empty configuration defines no devices at all, so ALSA has nothing to list, not even the
    // machine's own hardware.
    if (c.vecDescriptions.empty()) {
        std::FILE* pFile = std::fopen(dir.File("empty.conf").c_str(), "w");
        ASSERT_NE(pFile, nullptr);
        std::fclose(pFile);
        pEmptyConfig = std::make_unique<ScopedEnv>("ALSA_CONFIG_PATH", dir.File("empty.conf"));
    }
    for (size_t i = 0; i < c.vecDescriptions.size(); ++i) {
        // Each device plays one repeated byte, 0x11, 0x22 or 0x33 by its index, so any received
        // byte tells which device was recorded.
        const std::string strFill(1 << 20, static_cast<char>(0x11 * (i + 1)));
        if (i == 0) {
            pMics = std::make_unique<AlsaVirtualMic>(strFill, c.vecDescriptions[0]);
        } else {
            // Later devices join the first one's setup under the PCM names mic1 and mic2, which is
            // what the SettingByPcmName case refers to.
            ASSERT_TRUE(pMics->AddMic("mic" + std::to_string(i), strFill, c.vecDescriptions[i]));
        }
    }
    std::unique_ptr<ScopedEnv> pSetting;
    // Set before the library is loaded and declared ahead of it, so the setting outlives every
    // call into the library.
    if (c.szSetting != nullptr) pSetting = std::make_unique<ScopedEnv>("VELMORIN_CAPTURE_DEVICE", c.szSetting);
    Emulators emulators;
    auto pEmulator = emulators.Start();
    HostLibrary library;
    ASSERT_TRUE(library.Loaded()) << library.Error();
    if (c.nChosen < 0) {
        // A setting that names no listed device fails just like an empty list; it does not fall
        // back to the rule.
        EXPECT_EQ(library.Start("127.0.0.1", pEmulator->Port(), 44100, 2, 16, kBufferBytes), -30);
        EXPECT_TRUE(pEmulator->WaitForClosed(1, 5000));
        const projector::ProjectorStats stats = pEmulator->Snapshot();
        const projector::ConnectionStats* pConnection = stats.Connection(1);
        ASSERT_NE(pConnection, nullptr);
        EXPECT_TRUE(pConnection->bAnnounced);
        EXPECT_EQ(pConnection->nChunks, 0u);
        return;
    }
    ASSERT_EQ(library.Start("127.0.0.1", pEmulator->Port(), 44100, 2, 16, kBufferBytes), 0);
    ASSERT_TRUE(pEmulator->WaitForBytes(kBufferBytes, 10000));
    library.Stop();
    const std::vector<uint8_t> vecPcm = pEmulator->ReceivedPcm();
    ASSERT_FALSE(vecPcm.empty());
    // For index 2 both ends must be 0x33. The first byte shows the right device was opened, the
    // last that the stream stayed on it.
    EXPECT_EQ(vecPcm[0], 0x11 * (c.nChosen + 1));
    EXPECT_EQ(vecPcm.back(), 0x11 * (c.nChosen + 1));
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Lists, DeviceChoiceEndToEnd,
    testing::Values(DeviceListCase{"ThirdOfThree", {"Line In", "Loopback Virtual Bus", "XYZ VIRTUAL Mix"}, 2},
                    DeviceListCase{"FirstWithoutVirtual", {"Line In", "Microphone"}, 0},
                    DeviceListCase{"SingleLowerCase", {"virtual bus"}, 0}, DeviceListCase{"NoDevice", {}, -1},
                    DeviceListCase{"SettingByIndex", {"Line In", "Virtual Bus"}, 0, "0"},
                    DeviceListCase{"SettingByNameInAnyCase", {"Virtual Bus", "Line In"}, 1, "line in"},
                    DeviceListCase{"SettingByPcmName", {"Line In", "Mic", "Virtual"}, 1, "mic1"},
                    DeviceListCase{"EmptySettingIsTheRule", {"Line In", "Virtual Bus"}, 1, ""},
                    DeviceListCase{"SettingNamesNone", {"Line In", "Virtual Bus"}, -1, "Line Out"},
                    DeviceListCase{"SettingIndexNotListed", {"Line In"}, -1, "1"}),
    [](const testing::TestParamInfo<DeviceListCase>& param) { return param.param.szName; });

#endif  // _WIN32

}  // namespace
