/*
 * Runs one device object through repeated starts and stops, then compares the process's thread and
 * descriptor counts with those taken before the first start.
 */
#include "support/CaptureCycles.h"

#include <gtest/gtest.h>

#include "capture/WaveInDevice.h"
#include "platform/WaveIn.h"
#include "support/ProcessResources.h"
#include "support/RecordingSink.h"

void RunCaptureCycles(int nCycles) {
    ASSERT_GE(platform::waveInGetNumDevs(), 1u);
    platform::WAVEINCAPSA caps{};
    ASSERT_EQ(platform::waveInGetDevCapsA(0, &caps, sizeof caps), platform::MMSYSERR_NOERROR);
    WaveInDevice device(0, caps);
    device.SetFormat(48000, 2, 16, 1920);
    const int nThreads = BaselineThreadCount();
    const int nDescriptors = CountDescriptors();
    for (int nCycle = 0; nCycle < nCycles; ++nCycle) {
        // The sink is new in each cycle and outlives the Stop below, which ends the run that uses
        // it.
        RecordingSink sink;
        try {
            device.Start(&sink);
        } catch (const char* szText) {
            FAIL() << "cycle " << nCycle << ": " << szText;
        }
        // Cycles 0, 10, 20 and so on wait for audio; the others stop straight after the start.
        if (nCycle % 10 == 0) {
            EXPECT_TRUE(sink.WaitForCalls(1)) << "cycle " << nCycle;
        }
        device.Stop();
    }
    EXPECT_TRUE(WaitForThreadCount(nThreads)) << CountThreads() << " threads, " << nThreads << " before";
    EXPECT_EQ(CountDescriptors(), nDescriptors);
}
