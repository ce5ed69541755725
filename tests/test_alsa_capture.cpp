// Protects capture from the ALSA source: device names from the hints, no pseudo devices, refused formats, exact
// bytes from the virtual microphone, bit-exact capture from the virtual speaker and live audio after a stall.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "capture/CaptureFailures.h"
#include "capture/ProductName.h"
#include "capture/alsa/AlsaSource.h"
#include "capture/posix/SystemSource.h"
#include "platform/Clock.h"
#include "support/ScopedEnv.h"
#include "support/AlsaVirtualMic.h"
#include "support/FramePattern.h"
#include "support/ProcessResources.h"
#include "support/RecordingSink.h"
#include "support/StallingSink.h"
#include "support/TestAudio.h"
#include "support/VirtualSpeaker.h"
#include "support/SourceDevices.h"

namespace {

// Each test lists afresh from a source of its own.
class AlsaCapture : public ::testing::Test {
protected:
    AlsaSource m_source;
};

TEST(AlsaHints, CaptureHintsAndProductNames) {
    EXPECT_TRUE(AlsaSource::IsCaptureHint(nullptr));
    EXPECT_TRUE(AlsaSource::IsCaptureHint("Input"));
    EXPECT_FALSE(AlsaSource::IsCaptureHint("Output"));

    struct Case {
        const char* szDescription;
        const char* szPcmName;
        std::string strExpected;
    };
    const Case cases[] = {
        {"USB Audio, USB Audio\nDefault Audio Device", "sysdefault:CARD=U0x46d", "USB Audio, USB Audio"},
        {"Velmorin Virtual Mic", "velmorin_virtual_mic", "Velmorin Virtual Mic"},
        {"Thirty-one characters exactly!! and then some", "x", "Thirty-one characters exactly!!"},
        {"123456789012345678901234567890\xC3\xA9", "x", "123456789012345678901234567890"},
        {nullptr, "null", "null"},
        {"", "plughw:0", "plughw:0"},
        {"Line one\r\nLine two", "x", "Line one"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProductName(c.szDescription, c.szPcmName), c.strExpected) << c.strExpected;
    }
}

TEST_F(AlsaCapture, ListsTheConfiguredMicrophones) {
    const std::string strPcm = MakeTestTone(4800, 2, 48000);
    AlsaVirtualMic mic(strPcm);
    ASSERT_TRUE(mic.Ok());
    ASSERT_TRUE(mic.AddMic("second_mic", strPcm, "A second Virtual Mic with a rather long name"));
    const std::vector<CaptureDeviceInfo> vecDevices = m_source.ListDevices();
    ASSERT_EQ(vecDevices.size(), 2u);
    EXPECT_EQ(vecDevices[0].nIndex, 0u);
    EXPECT_EQ(vecDevices[0].strName, "Velmorin Virtual Mic");
    EXPECT_EQ(vecDevices[1].nIndex, 1u);
    EXPECT_EQ(vecDevices[1].strName, "A second Virtual Mic with a rat");
}

// PCMs that a hint lists but that yield no real sound: zeros as fast as they
// are read, or nothing at all.
const char kPseudoDevices[] = R"conf(
pcm.null {
    type null
    hint { show on description "Discard all samples (playback) or generate zero samples (capture)" }
}
pcm.absent_server {
    type pulse
    server "unix:/nonexistent/velmorin/socket"
    hint { show on description "PulseAudio Sound Server" }
}
pcm.no_slave {
    type rate
    slave.pcm "no_such_pcm"
    hint { show on description "Rate Converter Plugin" }
}
)conf";

TEST_F(AlsaCapture, PseudoDevicesAreNeverListed) {
    AlsaVirtualMic mic(MakeTestTone(4800, 2, 48000));
    ASSERT_TRUE(mic.Ok());
    {
        std::ofstream config(mic.ConfigPath(), std::ios::app);
        config << kPseudoDevices;
    }
    EXPECT_TRUE(AlsaSource::CanCaptureRealSound("velmorin_virtual_mic"));
    for (const char* szPseudo : {"null", "absent_server", "no_slave", "no_such_pcm"}) {
        EXPECT_FALSE(AlsaSource::CanCaptureRealSound(szPseudo)) << szPseudo;
    }
    // JACK's PCM is not even opened without a JACK server: its client prints to standard error.
    EXPECT_FALSE(AlsaSource::IsProbedType("jack", false));
    EXPECT_TRUE(AlsaSource::IsProbedType("jack", true));
    EXPECT_TRUE(AlsaSource::IsProbedType("file", false));
    EXPECT_TRUE(AlsaSource::IsProbedType("", false));
    ScopedEnv noSuchServer("JACK_DEFAULT_SERVER", "velmorin-no-such-server");
    EXPECT_FALSE(AlsaSource::JackServerRuns());
    EXPECT_EQ(DeviceNames(m_source), std::vector<std::string>{"Velmorin Virtual Mic"});
    EXPECT_EQ(m_source.ListingName(), "ALSA");

    // With only pseudo devices there is nothing to capture from.
    TempDir dir;
    {
        std::ofstream config(dir.File("asound.conf"));
        config << kPseudoDevices;
    }
    ScopedEnv onlyPseudo("ALSA_CONFIG_PATH", dir.File("asound.conf"));
    EXPECT_TRUE(m_source.ListDevices().empty());
}

// VELMORIN_CAPTURE_BACKEND names a backend or is an error: never taken as auto.
TEST(SystemSourceChoice, OnlyKnownNamesChooseABackend) {
    using Choice = SystemSource::Choice;
    const std::pair<const char*, Choice> cases[] = {
        {nullptr, Choice::kAuto},   {"", Choice::kAuto},          {"auto", Choice::kAuto},
        {"alsa", Choice::kAlsa},    {"pulse", Choice::kPulse},    {"bogus", Choice::kInvalid},
        {"ALSA", Choice::kInvalid}, {"pulse ", Choice::kInvalid},
    };
    for (const auto& [szText, choice] : cases) {
        EXPECT_EQ(SystemSource::ChoiceFromText(szText), choice) << (szText ? szText : "unset");
        EXPECT_EQ(SystemSource::ChoiceProblem(szText).empty(), choice != Choice::kInvalid);
    }
    EXPECT_EQ(SystemSource::ChoiceProblem("bogus"), "VELMORIN_CAPTURE_BACKEND=\"bogus\" is not alsa, pulse or auto");
    // The library lists nothing then: a start gives -30.
    ScopedEnv bogus("VELMORIN_CAPTURE_BACKEND", "bogus");
    SystemSource source;
    EXPECT_TRUE(source.ListDevices().empty());
    EXPECT_EQ(source.ListingProblem(), "VELMORIN_CAPTURE_BACKEND=\"bogus\" is not alsa, pulse or auto");
}

TEST_F(AlsaCapture, VirtualMicDeliversTheFileExactly) {
    struct Case {
        uint32_t nChannels;
        int32_t nBufferBytes;
    };
    for (const Case& c : {Case{1, 9600}, Case{2, 9600}, Case{2, 4000}}) {
        SCOPED_TRACE(::testing::Message() << c.nChannels << " channels, " << c.nBufferBytes << " bytes");
        const uint32_t nBuffers = 10;
        const std::string strPcm =
            MakeTestTone(nBuffers * static_cast<uint32_t>(c.nBufferBytes) / (2 * c.nChannels), c.nChannels, 48000);
        AlsaVirtualMic mic(strPcm);
        ASSERT_TRUE(mic.Ok());
        ASSERT_EQ(m_source.ListDevices().size(), 1u);
        RecordingSink sink;
        ASSERT_EQ(StartText(m_source, 0, CaptureFormat{48000, c.nChannels, 16}, static_cast<uint32_t>(c.nBufferBytes),
                            &sink),
                  "");
        ASSERT_TRUE(sink.WaitForCalls(nBuffers));
        m_source.Stop();
        const std::vector<uint32_t> sizes = sink.Sizes();
        for (uint32_t i = 0; i < nBuffers; ++i) EXPECT_EQ(sizes[i], static_cast<uint32_t>(c.nBufferBytes)) << i;
        const std::string strBytes = sink.Bytes();
        ASSERT_GE(strBytes.size(), strPcm.size());
        EXPECT_TRUE(strBytes.compare(0, strPcm.size(), strPcm) == 0);
    }
}

TEST_F(AlsaCapture, VirtualSpeakerCaptureIsBitExact) {
    VirtualSpeaker speaker(48000, 2, "s16le");
    ASSERT_TRUE(speaker.Ok());
    ASSERT_EQ(DeviceNames(m_source), std::vector<std::string>{"Velmorin Virtual Speaker"});
    RecordingSink sink;
    ASSERT_EQ(StartText(m_source, 0, kStereo48k, 9600, &sink), "");

    const std::string strTone = MakeTestTone(48000, 2, 48000);  // one second
    ASSERT_TRUE(speaker.Play(strTone));
    // Silence, then the tone, then silence again; wait until the whole tone is in.
    const size_t nOffset = sink.WaitForSound(strTone, 20000);
    m_source.Stop();
    const std::string strBytes = sink.Bytes();
    ASSERT_NE(nOffset, std::string::npos) << "the tone never arrived whole";
    EXPECT_TRUE(strBytes.compare(nOffset, strTone.size(), strTone) == 0);
    for (uint32_t nSize : sink.Sizes()) EXPECT_LE(nSize, 9600u);
}

// The recording thread held up for a second (as a reconnect holds it) leaves
// no buffer with the device; the sound server keeps what it captures meanwhile
// until it is read. The buffer queued after the stall must carry live audio,
// not that second's backlog.
TEST_F(AlsaCapture, VirtualSpeakerIsLiveAfterAStall) {
    VirtualSpeaker speaker(48000, 2, "s16le");
    ASSERT_TRUE(speaker.Ok());
    ASSERT_EQ(m_source.ListDevices().size(), 1u) << "one device listed";
    StallingSink sink(48000, 10, 1000);
    ASSERT_EQ(StartText(m_source, 0, kStereo48k, 9600, &sink), "");  // 50 ms buffers
    ASSERT_TRUE(speaker.Play(MakeFrameCounterPcm(4 * 48000)));
    EXPECT_TRUE(sink.WaitForBuffersAfterStall(10, 20000));
    m_source.Stop();
    const StallingSink::Report report = sink.Summary();
    EXPECT_EQ(report.strProblem, "");
    // One buffer and a margin at most, not the stall's second.
    EXPECT_LE(report.dLagMs, 100) << "skipped " << report.dSkippedMs << " ms, burst " << report.dBurstMs << " ms";
    EXPECT_GE(report.dSkippedMs, 500) << "lag " << report.dLagMs << " ms, burst " << report.dBurstMs << " ms";
}

TEST_F(AlsaCapture, FormatsTheDeviceRefusesFailToOpen) {
    VirtualSpeaker speaker(48000, 2, "s16le");
    ASSERT_TRUE(speaker.Ok());
    const int nThreads = BaselineThreadCount();
    ASSERT_EQ(m_source.ListDevices().size(), 1u) << "one device listed";
    struct Case {
        uint32_t nRate;
        uint32_t nChannels;
    };
    // More channels, or a higher rate, than the sound server takes.
    for (const Case& c : {Case{48000, 40}, Case{1000000, 2}}) {
        RecordingSink sink;
        EXPECT_EQ(StartText(m_source, 0, CaptureFormat{c.nRate, c.nChannels, 16}, 9600, &sink),
                  capture_failure::kFormatRefused)
            << c.nRate << "/" << c.nChannels;
        EXPECT_TRUE(WaitForThreadCount(nThreads));
    }
    RecordingSink sink;
    ASSERT_EQ(StartText(m_source, 0, kStereo48k, 9600, &sink), "");
    EXPECT_TRUE(sink.WaitForCalls(2));
    m_source.Stop();
}

}  // namespace
