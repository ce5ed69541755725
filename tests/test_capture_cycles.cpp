// Protects against threads or descriptors left behind by many starts and stops of a recorder, on every backend.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "capture/WaveInDevice.h"
#include "platform/WaveIn.h"
#include "support/AlsaVirtualMic.h"
#include "support/ProcessResources.h"
#include "support/RecordingSink.h"
#include "support/ScriptedCaptureBackend.h"
#include "support/TestAudio.h"
#include "support/VirtualSpeaker.h"

namespace {

constexpr int kCycles = 200;

// Starts and stops device 0 nCycles times; every tenth run waits for audio first.
void RunCycles(int nCycles) {
    ASSERT_GE(platform::waveInGetNumDevs(), 1u);
    platform::WAVEINCAPSA caps{};
    ASSERT_EQ(platform::waveInGetDevCapsA(0, &caps, sizeof caps), platform::MMSYSERR_NOERROR);
    WaveInDevice device(0, caps);
    device.SetFormat(48000, 2, 16, 1920);
    const int nThreads = BaselineThreadCount();
    const int nDescriptors = CountDescriptors();
    for (int nCycle = 0; nCycle < nCycles; ++nCycle) {
        RecordingSink sink;
        try {
            device.Start(&sink);
        } catch (const char* szText) {
            FAIL() << "cycle " << nCycle << ": " << szText;
        }
        if (nCycle % 10 == 0) {
            EXPECT_TRUE(sink.WaitForCalls(1)) << "cycle " << nCycle;
        }
        device.Stop();
    }
    EXPECT_TRUE(WaitForThreadCount(nThreads)) << CountThreads() << " threads, " << nThreads << " before";
    EXPECT_EQ(CountDescriptors(), nDescriptors);
}

TEST(CaptureCycles, ScriptedDevice) {
    ScriptedCaptureBackend backend;
    RunCycles(kCycles);
    EXPECT_EQ(backend.OpenStreams(), 0);
    EXPECT_EQ(backend.StreamsOpened(), kCycles);
}

// The thread of a failed open must end even when the next start has begun
// before it first looked at the device.
TEST(CaptureCycles, FailedOpensFollowedAtOnceByStartsLeaveNoThread) {
    ScriptedCaptureBackend backend;
    platform::WAVEINCAPSA caps{};
    ASSERT_EQ(platform::waveInGetDevCapsA(0, &caps, sizeof caps), platform::MMSYSERR_NOERROR);
    WaveInDevice device(0, caps);
    device.SetFormat(48000, 2, 16, 1920);
    const int nThreads = BaselineThreadCount();
    for (int nCycle = 0; nCycle < kCycles; ++nCycle) {
        RecordingSink sink;
        backend.FailCall(ScriptedCaptureBackend::Call::kOpen);
        try {
            device.Start(&sink);
            FAIL() << "cycle " << nCycle << ": the open should fail";
        } catch (const char* szText) {
            ASSERT_STREQ(szText, "Can't open WaveIN Device.");
        }
        try {
            device.Start(&sink);
        } catch (const char* szText) {
            FAIL() << "cycle " << nCycle << ": " << szText;
        }
        device.Stop();
    }
    EXPECT_TRUE(WaitForThreadCount(nThreads)) << CountThreads() << " threads, " << nThreads << " before";
}

TEST(CaptureCycles, AlsaVirtualMic) {
    AlsaVirtualMic mic(MakeTestTone(48000, 2, 48000));
    ASSERT_TRUE(mic.Ok());
    RunCycles(kCycles);
}

TEST(CaptureCycles, PulseAudioVirtualSpeaker) {
    VirtualSpeaker speaker;
    ASSERT_TRUE(speaker.Ok());
    RunCycles(kCycles);
}

}  // namespace
