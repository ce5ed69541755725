// Protects capture from a PulseAudio server: its sources as the device list (the default output's monitor first), the
// explicit backend choice, and paced, bit-exact capture from the private virtual speaker.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "capture/CaptureFailures.h"
#include "capture/posix/SystemSource.h"
#include "capture/pulse/PulseSource.h"
#include "os_support/ChildProcess.h"
#include "platform/CaptureLoss.h"
#include "platform/Clock.h"
#include "platform/posix/RecordOverflowMeter.h"
#include "support/CaptureLossCount.h"
#include "support/AlsaVirtualMic.h"
#include "support/FramePattern.h"
#include "support/RecordingSink.h"
#include "support/ScopedEnv.h"
#include "support/TestAudio.h"
#include "support/VirtualSpeaker.h"
#include "support/SourceDevices.h"

namespace {

// A source at 48 kHz delivering a 20 ms fragment at a time into a server
// buffer of 2 s that drops what does not fit, read by a reader that waits
// for each fragment, except while it stalls. From 5 s on, the reader stalls,
// the source pauses (the reader waits on), or both, 2 s apart.
struct OverflowScenario {
    const char* szWhat;
    uint32_t nStallMs;
    uint32_t nSourcePauseMs;  // ends 2 s before the stall
    uint32_t nLateWakeMs;     // one wait a second ends this much late
    double dDriftPerMillion;  // the source's clock against ours
};

struct OverflowOutcome {
    uint64_t nDropped = 0;   // frames the server dropped
    uint64_t nReported = 0;  // frames the meter found lost
};

OverflowOutcome SimulateOverflow(const OverflowScenario& scenario) {
    constexpr uint32_t kRate = 48000;
    constexpr uint64_t kPeriodUs = 20000;
    constexpr uint64_t kHeldUs = 2000000;
    constexpr uint64_t kCapacity = kRate * kHeldUs / 1000000;
    constexpr uint64_t kEventUs = 5000000;
    const uint64_t nPauseEndUs = kEventUs + scenario.nSourcePauseMs * 1000ull;
    const uint64_t nStallStartUs = nPauseEndUs + (scenario.nSourcePauseMs > 0 ? 2000000 : 0);
    const uint64_t nStallEndUs = nStallStartUs + scenario.nStallMs * 1000ull;
    platform::RecordOverflowMeter meter(kRate, kHeldUs);
    meter.Restart(0);
    OverflowOutcome outcome;
    uint64_t nQueued = 0;
    double dProduced = 0;  // frames made so far, in fractions
    uint64_t nTaken = 0;   // whole frames of them pushed or dropped
    bool bWasStalled = false;
    for (uint64_t nNowUs = kPeriodUs; nNowUs <= nStallEndUs + 10000000; nNowUs += kPeriodUs) {
        if (nNowUs <= kEventUs || nNowUs > nPauseEndUs) {
            dProduced += kRate * (1 + scenario.dDriftPerMillion / 1e6) * kPeriodUs / 1e6;
            const uint64_t nFrames = static_cast<uint64_t>(dProduced) - nTaken;
            nTaken += nFrames;
            const uint64_t nKept = std::min(nFrames, kCapacity - nQueued);
            outcome.nDropped += nFrames - nKept;
            nQueued += nKept;
        }
        const bool bStalled = nNowUs > nStallStartUs && nNowUs <= nStallEndUs;
        if (!bStalled && !bWasStalled) {
            const uint64_t nLateUs = nNowUs % 1000000 == 140000 ? scenario.nLateWakeMs * 1000ull : 0;
            outcome.nReported += meter.Waited(nNowUs + nLateUs, nQueued > 0);
        }
        if (!bStalled) {
            meter.Received(nQueued);
            nQueued = 0;
        }
        bWasStalled = bStalled;
    }
    return outcome;
}

TEST(PulseOverflowMeter, FindsWhatTheServerDroppedAndNothingElse) {
    const OverflowScenario scenarios[] = {
        {"steady", 0, 0, 0, 0},
        {"a stall the buffer rides out", 1500, 0, 0, 0},
        {"a stall of 3 s", 3000, 0, 0, 0},
        {"a stall of 5 s", 5000, 0, 0, 0},
        {"the source pauses for 3 s", 0, 3000, 0, 0},
        {"the source pauses, later the reader stalls", 3000, 3000, 0, 0},
        {"late wake-ups", 0, 0, 60, 0},
        {"late wake-ups and a stall", 3000, 0, 60, 0},
        {"a slow source clock", 0, 0, 0, -150},
        {"a fast source clock and a stall", 4000, 0, 0, 150},
        {"a slow source clock and a stall", 4000, 0, 0, -150},
    };
    for (const OverflowScenario& scenario : scenarios) {
        const OverflowOutcome outcome = SimulateOverflow(scenario);
        // Within 2 ms (96 frames): a drifting clock adds its drift over the stall.
        EXPECT_NEAR(static_cast<double>(outcome.nReported), static_cast<double>(outcome.nDropped), 96)
            << scenario.szWhat;
        if (scenario.nStallMs > 2000) {
            EXPECT_GT(outcome.nDropped, 0u) << scenario.szWhat;
        }
    }
}

// Frames missing between the numbered frames of received 16-bit stereo PCM
// (silent frames, before the numbers begin, aside).
uint64_t MissingCounterFrames(const std::string& strPcm) {
    uint64_t nMissing = 0;
    uint32_t nLast = 0;
    for (size_t i = 0; i + 4 <= strPcm.size(); i += 4) {
        const uint32_t nValue = FrameCounterValue(reinterpret_cast<const uint8_t*>(strPcm.data() + i));
        if (nValue == 0) continue;
        if (nLast != 0 && nValue > nLast + 1) nMissing += nValue - nLast - 1;
        nLast = nValue;
    }
    return nMissing;
}

// Each test lists afresh from a system source of its own.
class PulseCapture : public ::testing::Test {
protected:
    SystemSource m_source;
};

TEST(PulseListing, TheDefaultOutputsMonitorComesFirstThenTheServersOrder) {
    using Sources = std::vector<PulseSource::Source>;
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
        for (const auto& source : PulseSource::ListingOrder(sources, c.szDefaultMonitor)) {
            vecOrder.push_back(source.strName);
        }
        EXPECT_EQ(vecOrder, c.vecExpected) << c.szDefaultMonitor;
    }
}

TEST_F(PulseCapture, SourcesAreListedWithTheDefaultOutputsMonitorFirst) {
    VirtualSpeaker speaker(48000, 2, "s16le", VirtualSpeaker::Route::kPulse);
    ASSERT_TRUE(speaker.Ok());
    ASSERT_TRUE(speaker.AddSink("second_speaker", "Second Speaker with a rather long name"));
    EXPECT_EQ(DeviceNames(m_source),
              (std::vector<std::string>{"Monitor of Virtual Speaker", "Monitor of Second Speaker with "}));
    EXPECT_EQ(m_source.ListingName(), "PulseAudio server " + speaker.ServerAddress());

    ASSERT_EQ(RunProgram({"pactl", "set-default-sink", "second_speaker"}).nExitCode, 0);
    EXPECT_EQ(DeviceNames(m_source),
              (std::vector<std::string>{"Monitor of Second Speaker with ", "Monitor of Virtual Speaker"}));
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
        EXPECT_EQ(DeviceNames(m_source), c.vecExpected);
    }
}

TEST_F(PulseCapture, CaptureFromTheMonitorIsPacedAndBitExact) {
    VirtualSpeaker speaker(48000, 2, "s16le", VirtualSpeaker::Route::kPulse);
    ASSERT_TRUE(speaker.Ok());
    ASSERT_EQ(m_source.ListDevices().size(), 1u) << "one device listed";
    RecordingSink sink;
    const uint32_t nStart = platform::GetTickCount();
    ASSERT_EQ(StartText(m_source, 0, kStereo48k, 9600, &sink), "");

    const std::string strTone = MakeTestTone(48000, 2, 48000);  // one second
    ASSERT_TRUE(speaker.Play(strTone));
    const size_t nOffset = sink.WaitForSound(strTone, 20000);
    const uint32_t nElapsedMs = platform::MsSince(nStart);
    m_source.Stop();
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
    ASSERT_EQ(m_source.ListDevices().size(), 1u) << "one device listed";
    struct Case {
        uint32_t nRate;
        uint32_t nChannels;
        uint32_t nBits;
        const char* szExpected;
    };
    const Case cases[] = {
        {48000, 40, 16, capture_failure::kFormatRefused},
        {1000000, 2, 16, capture_failure::kFormatRefused},
        {44100, 1, 16, ""},  // resampled and mixed down by the server
        {48000, 2, 8, ""},
        {48000, 2, 24, ""},
        {48000, 2, 32, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.nRate << " Hz, " << c.nChannels << " ch, " << c.nBits << " bits");
        RecordingSink sink;
        EXPECT_EQ(StartText(m_source, 0, CaptureFormat{c.nRate, c.nChannels, c.nBits}, 4800, &sink), c.szExpected);
        if (*c.szExpected == '\0') {
            EXPECT_TRUE(sink.WaitForCalls(2));
        }
        m_source.Stop();
    }
}

// A reader starved longer than the server holds loses sound, and hears of it,
// as long as it was; a shorter starving loses nothing. The frames hold their
// own numbers, so the gap in what arrived is the loss that really happened.
TEST_F(PulseCapture, AStarvedReaderIsToldHowMuchSoundWasLost) {
    VirtualSpeaker speaker(48000, 2, "s16le", VirtualSpeaker::Route::kPulse);
    ASSERT_TRUE(speaker.Ok());
    PulseSource source;
    ASSERT_GE(source.ListDevices().size(), 1u);
    std::unique_ptr<ReadStream> pStream;
    ASSERT_EQ(source.OpenStream(0, kStereo48k, 19200, StreamSource::kOpenTimeoutMs, pStream), nullptr);
    const CaptureLossCount losses;
    ASSERT_TRUE(speaker.Play(MakeFrameCounterPcm(48000 * 40)));
    ASSERT_EQ(pStream->Start(), nullptr);

    std::string strReceived;
    const auto ReadFor = [&](uint32_t nMs) {
        const uint32_t nStart = platform::GetTickCount();
        std::vector<char> vecBuffer(19200);
        while (platform::MsSince(nStart) < nMs) {
            const int32_t nRead = pStream->Read(vecBuffer.data(), static_cast<uint32_t>(vecBuffer.size()));
            ASSERT_GE(nRead, 0);
            strReceived.append(vecBuffer.data(), static_cast<size_t>(nRead));
        }
    };
    // The report comes once the reader has caught up with the source, which
    // on a loaded machine (the server starved as well) takes longer than the
    // backlog's own length: read on until two half seconds in a row brought no
    // more than the source made in them and no new report.
    const auto ReadUntilCaughtUp = [&] {
        constexpr uint64_t kBytesPerMs = 48 * 4;
        const uint32_t nStart = platform::GetTickCount();
        for (int nQuiet = 0; nQuiet < 2 && platform::MsSince(nStart) < 30000;) {
            const size_t nBefore = strReceived.size();
            const uint64_t nLossBefore = losses.Ms();
            const uint32_t nSliceStart = platform::GetTickCount();
            ReadFor(500);
            const uint64_t nMadeBytes = (platform::MsSince(nSliceStart) + 100) * kBytesPerMs;
            const bool bQuiet = strReceived.size() - nBefore <= nMadeBytes && losses.Ms() == nLossBefore;
            nQuiet = bQuiet ? nQuiet + 1 : 0;
        }
    };
    ReadFor(2000);
    platform::Sleep(1000);  // the server holds 2 s
    ReadUntilCaughtUp();
    EXPECT_EQ(MissingCounterFrames(strReceived), 0u);
    EXPECT_EQ(losses.Ms(), 0u);

    platform::Sleep(5000);
    ReadUntilCaughtUp();
    pStream->Halt();
    const uint64_t nMissingMs = MissingCounterFrames(strReceived) / 48;
    EXPECT_GE(nMissingMs, 500u);
    EXPECT_NEAR(static_cast<double>(losses.Ms()), static_cast<double>(nMissingMs), 40)
        << "missing " << nMissingMs << " ms, reported " << losses.Ms() << " ms";
}

}  // namespace

// A reset halts a stream without touching the device (a close that follows
// waits for no sound server); a start after it must still deliver live sound,
// not what the device captured while halted. Both routes to the speaker.
TEST_F(PulseCapture, AStartAfterAHaltDeliversLiveSoundNotWhatCameMeanwhile) {
    for (const VirtualSpeaker::Route route : {VirtualSpeaker::Route::kAlsa, VirtualSpeaker::Route::kPulse}) {
        SCOPED_TRACE(route == VirtualSpeaker::Route::kAlsa ? "through ALSA" : "through PulseAudio");
        VirtualSpeaker speaker(48000, 2, "s16le", route);
        ASSERT_TRUE(speaker.Ok());
        std::unique_ptr<ReadStream> pStream;
        if (route == VirtualSpeaker::Route::kAlsa) {
            AlsaSource source;
            ASSERT_GE(source.ListDevices().size(), 1u);
            ASSERT_EQ(source.OpenStream(0, kStereo48k, 9600, StreamSource::kOpenTimeoutMs, pStream), nullptr);
        } else {
            PulseSource source;
            ASSERT_GE(source.ListDevices().size(), 1u);
            ASSERT_EQ(source.OpenStream(0, kStereo48k, 9600, StreamSource::kOpenTimeoutMs, pStream), nullptr);
        }
        ASSERT_TRUE(speaker.Play(MakeFrameCounterPcm(48000 * 20)));
        // The numbered frames read within nMs, or until the first when bFirstOnly.
        const auto ReadCounters = [&](uint32_t nMs, bool bFirstOnly) {
            std::vector<uint32_t> vecValues;
            std::vector<char> vecBuffer(9600);
            const uint32_t nStart = platform::GetTickCount();
            while (platform::MsSince(nStart) < nMs && !(bFirstOnly && !vecValues.empty())) {
                const int32_t nRead = pStream->Read(vecBuffer.data(), static_cast<uint32_t>(vecBuffer.size()));
                if (nRead < 0) break;
                for (int32_t i = 0; i + 4 <= nRead; i += 4) {
                    const uint32_t nValue = FrameCounterValue(reinterpret_cast<const uint8_t*>(vecBuffer.data() + i));
                    if (nValue != 0) vecValues.push_back(nValue);
                }
            }
            return vecValues;
        };
        ASSERT_EQ(pStream->Start(), nullptr);
        std::vector<uint32_t> vecBefore = ReadCounters(5000, true);
        ASSERT_FALSE(vecBefore.empty()) << "the numbered frames never arrived";
        const std::vector<uint32_t> vecMore = ReadCounters(300, false);
        vecBefore.insert(vecBefore.end(), vecMore.begin(), vecMore.end());
        pStream->Halt();
        platform::Sleep(600);
        ASSERT_EQ(pStream->Start(), nullptr);
        const std::vector<uint32_t> vecAfter = ReadCounters(5000, true);
        ASSERT_FALSE(vecAfter.empty()) << "nothing arrived after the second start";
        // The 600 ms while halted are gone (a margin for a slow start).
        EXPECT_GE(vecAfter.front(), vecBefore.back() + 48000 * 4 / 10)
            << "last before the halt " << vecBefore.back() << ", first after " << vecAfter.front();
    }
}
