// Protects unloading Velmorin.dll: after StopVelmorin no thread of the library runs, the recording thread included, so FreeLibrary returns and the library loads and streams again.
#include <gtest/gtest.h>

#include "VelmorinLibrary.h"
#include "support/Emulators.h"
#include "support/ProcessResources.h"

namespace {

constexpr int kLoads = 8;

// The capture device is the virtual speaker's monitor, which Wine's wave-in
// lists when PULSE_SERVER names the speaker (the test's fixture sets it).
TEST(LibraryUnload, LoadStartStopFreeLibraryLoop) {
    Emulators emulators;
    projector::ProjectorEmulator* pEmulator = emulators.Start();
    ASSERT_TRUE(pEmulator->WaitForConnections(0, 1000));
    const int nThreads = BaselineThreadCount();
    for (int nLoad = 0; nLoad < kLoads; ++nLoad) {
        SCOPED_TRACE("load " + std::to_string(nLoad));
        VelmorinLibrary library;
        ASSERT_TRUE(library.Load(VELMORIN_LIBRARY_PATH)) << library.Error();
        const uint64_t nChunksBefore = pEmulator->Snapshot().totals.nChunks;
        ASSERT_EQ(library.Start("127.0.0.1", pEmulator->Port(), 44100, 2, 16, 4410), 0);
        EXPECT_TRUE(pEmulator->WaitForChunks(nChunksBefore + 3, 5000)) << "the recording thread delivers";
        EXPECT_EQ(library.Stop(), 0);
        EXPECT_TRUE(WaitForThreadCount(nThreads, 1000)) << CountThreads() << " threads, " << nThreads << " before";
        library.Unload();
        EXPECT_TRUE(pEmulator->WaitForClosed(static_cast<uint32_t>(nLoad + 1), 5000));
    }
    EXPECT_TRUE(WaitForThreadCount(nThreads, 1000)) << CountThreads() << " threads, " << nThreads << " before";
}

}  // namespace
