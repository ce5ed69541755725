/*
 * Runs one device through repeated starts and stops, then compares threads and descriptors with a
 * baseline taken after the first listing, so what that listing opened and kept does not count as
 * left behind.
 */
#include "support/CaptureCycles.h"

#include <gtest/gtest.h>

#include "support/ProcessResources.h"
#include "support/RecordingSink.h"
#include "support/SourceDevices.h"

void RunCaptureCycles(CaptureSource& source, int nCycles) {
    const std::vector<CaptureDeviceInfo> vecDevices = source.ListDevices();
    ASSERT_GE(vecDevices.size(), 1u);
    const int nThreads = BaselineThreadCount();
    const int nDescriptors = CountDescriptors();
    for (int nCycle = 0; nCycle < nCycles; ++nCycle) {
        RecordingSink sink;
        const std::string strFailure = StartText(source, vecDevices[0].nIndex, kStereo48k, 1920, &sink);
        if (!strFailure.empty()) FAIL() << "cycle " << nCycle << ": " << strFailure;
        if (nCycle % 10 == 0) {
            EXPECT_TRUE(sink.WaitForCalls(1)) << "cycle " << nCycle;
        }
        // The stop comes before the sink goes out of scope, as the source was given its address.
        source.Stop();
    }
    EXPECT_TRUE(WaitForThreadCount(nThreads)) << CountThreads() << " threads, " << nThreads << " before";
    EXPECT_EQ(CountDescriptors(), nDescriptors);
}
