// Protects capture from a PulseAudio server: its sources as the device list (the default output's monitor first), the explicit backend choice, and paced, bit-exact capture from the private virtual speaker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/WaveInDevice.h"
#include "capture/WaveInDeviceList.h"
#include "os_support/ChildProcess.h"
#include "platform/CaptureBackend.h"
#include "platform/Clock.h"
#include "platform/posix/PulseCaptureBackend.h"
#include "support/AlsaVirtualMic.h"
#include "support/RecordingSink.h"
#include "support/ScopedEnv.h"
#include "support/TestAudio.h"
#include "support/VirtualSpeaker.h"
#include "support/WaveInDevices.h"

using platform::PulseCaptureBackend;

namespace {

class PulseCapture : public WaveInDevicesTest {};

TEST(PulseListing, TheDefaultOutputsMonitorComesFirstThenTheServersOrder) {
    using Sources = std::vector<PulseCaptureBackend::Source>;
    const Sources sources = {{"mic", "Microphone"}, {"a.monitor", "Monitor of A"}, {"b.monitor", "Monitor of B"}};
    struct Case {
        const char* szDefaultMonitor;
        std::vector<std::string> vecExpected;
    };
    const Case cases[] = {
        {"b.monitor", {"b.monitor", "mic", "a.monitor"}},
        {"a.monitor", {"a.monitor", "mic", "b.monitor"}},
        {"mic", {"mic", "a.monitor", "b.monitor"}},
        {"", {"mic", "a.monitor", "b.monitor"}},  // no default output
    };
    for (const Case& c : cases) {
        std::vector<std::string> vecOrder;
        for (const auto& source : PulseCaptureBackend::ListingOrder(sources, c.szDefaultMonitor)) {
            vecOrder.push_back(source.strName);
        }
        EXPECT_EQ(vecOrder, c.vecExpected) << c.szDefaultMonitor;
    }
}

TEST_F(PulseCapture, SourcesAreListedWithTheDefaultOutputsMonitorFirst) {
    VirtualSpeaker speaker(48000, 2, "s16le", VirtualSpeaker::Route::kPulse);
    ASSERT_TRUE(speaker.Ok());
    ASSERT_TRUE(speaker.AddSink("second_speaker", "Second Speaker with a rather long name"));
    EXPECT_EQ(DeviceNames(), (std::vector<std::string>{"Monitor of Virtual Speaker", "Monitor of Second Speaker with "}));
    EXPECT_EQ(platform::ActiveCaptureBackend().ListingName(), "PulseAudio server " + speaker.ServerAddress());

    ASSERT_EQ(RunProgram({"pactl", "set-default-sink", "second_speaker"}).nExitCode, 0);
    ResetWaveInDevicesForTesting();
    EXPECT_EQ(DeviceNames(), (std::vector<std::string>{"Monitor of Second Speaker with ", "Monitor of Virtual Speaker"}));
}

TEST_F(PulseCapture, TheEnvironmentSettingChoosesTheBackend) {
    VirtualSpeaker speaker(48000, 2, "s16le", VirtualSpeaker::Route::kPulse);
    ASSERT_TRUE(speaker.Ok());
    AlsaVirtualMic mic(MakeTestTone(4800, 2, 48000), "Velmorin Virtual Mic");  // ALSA's device list
    ASSERT_TRUE(mic.Ok());
    const std::string strMonitor = "Monitor of Virtual Speaker";
    const std::string strNoServer = "unix:" + speaker.Dir() + "/no-such-socket";
    struct Case {
        const char* szChoice;
        bool bServer;
        std::vector<std::string> vecExpected;
    };
    const Case cases[] = {
        {"auto", true, {strMonitor}},
        {"", true, {strMonitor}},
        {"pulse", true, {strMonitor}},
        {"alsa", true, {"Velmorin Virtual Mic"}},
        {"auto", false, {"Velmorin Virtual Mic"}},
        {"pulse", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.szChoice) + (c.bServer ? " with a server" : " without a server"));
        ScopedEnv choice("VELMORIN_CAPTURE_BACKEND", c.szChoice);
        ScopedEnv server("PULSE_SERVER", c.bServer ? speaker.ServerAddress() : strNoServer);
        ResetWaveInDevicesForTesting();
        EXPECT_EQ(DeviceNames(), c.vecExpected);
    }
}

TEST_F(PulseCapture, CaptureFromTheMonitorIsPacedAndBitExact) {
    VirtualSpeaker speaker(48000, 2, "s16le", VirtualSpeaker::Route::kPulse);
    ASSERT_TRUE(speaker.Ok());
    WaveInDevice* pOnly = OnlyDevice();
    ASSERT_NE(pOnly, nullptr) << "one device listed";
    WaveInDevice& device = *pOnly;
    device.SetFormat(48000, 2, 16, 9600);
    RecordingSink sink;
    const uint32_t nStart = platform::GetTickCount();
    ASSERT_EQ(StartText(device, &sink), "");

    const std::string strTone = MakeTestTone(48000, 2, 48000);  // one second
    ASSERT_TRUE(speaker.Play(strTone));
    const size_t nOffset = sink.WaitForSound(strTone, 20000);
    const uint32_t nElapsedMs = platform::MsSince(nStart);
    device.Stop();
    const std::string strBytes = sink.Bytes();
    ASSERT_NE(nOffset, std::string::npos) << "the tone never arrived whole";
    EXPECT_TRUE(strBytes.compare(nOffset, strTone.size(), strTone) == 0);
    // Real time: never more than the time passed, and not far behind it.
    const double dCapturedMs = static_cast<double>(strBytes.size()) / 192.0;
    EXPECT_LE(dCapturedMs, nElapsedMs + 200.0);
    EXPECT_GE(dCapturedMs, nElapsedMs * 0.5);
    // Whole buffers; only the last one, handed back by the stop, may be partly filled.
    const std::vector<uint32_t> vecSizes = sink.Sizes();
    for (size_t i = 0; i + 1 < vecSizes.size(); ++i) EXPECT_EQ(vecSizes[i], 9600u) << i;
}

TEST_F(PulseCapture, FormatsTheServerRefusesFailToOpenAndTakenOnesStillWork) {
    VirtualSpeaker speaker(48000, 2, "s16le", VirtualSpeaker::Route::kPulse);
    ASSERT_TRUE(speaker.Ok());
    WaveInDevice* pOnly = OnlyDevice();
    ASSERT_NE(pOnly, nullptr) << "one device listed";
    WaveInDevice& device = *pOnly;
    struct Case {
        int32_t nRate;
        uint32_t nChannels;
        uint32_t nBits;
        const char* szExpected;
    };
    const Case cases[] = {
        {48000, 40, 16, "Can't open WaveIN Device."},
        {1000000, 2, 16, "Can't open WaveIN Device."},
        {44100, 1, 16, ""},  // resampled and mixed down by the server
        {48000, 2, 8, ""},
        {48000, 2, 24, ""},
        {48000, 2, 32, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.nRate << " Hz, " << c.nChannels << " ch, " << c.nBits << " bits");
        device.SetFormat(c.nRate, c.nChannels, c.nBits, 4800);
        RecordingSink sink;
        EXPECT_EQ(StartText(device, &sink), c.szExpected);
        if (*c.szExpected == '\0') {
            EXPECT_TRUE(sink.WaitForCalls(2));
        }
        device.Stop();
    }
}

}  // namespace
