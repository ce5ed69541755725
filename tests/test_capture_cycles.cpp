// Protects against threads or descriptors left behind by many starts and stops of a recorder over the scripted backend.
#include <gtest/gtest.h>

#include "capture/WaveInDevice.h"
#include "capture/WaveInDeviceList.h"
#include "capture/wave_in/WaveInSource.h"
#include "platform/WaveIn.h"
#include "support/CaptureCycles.h"
#include "support/ProcessResources.h"
#include "support/RecordingSink.h"
#include "support/ScriptedCaptureBackend.h"

namespace {

TEST(CaptureCycles, ScriptedDevice) {
    ScriptedCaptureBackend backend;
    ResetWaveInDevicesForTesting();
    {
        WaveInSource source;
        RunCaptureCycles(source);
    }
    ResetWaveInDevicesForTesting();
    EXPECT_EQ(backend.OpenStreams(), 0);
    EXPECT_EQ(backend.StreamsOpened(), kCaptureCycles);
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
    for (int nCycle = 0; nCycle < kCaptureCycles; ++nCycle) {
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

}  // namespace
