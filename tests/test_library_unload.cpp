// Protects unloading Velmorin.dll: after StopVelmorin no thread of the library runs, the recording thread included, so
// FreeLibrary returns and the library loads and streams again.
#include <gtest/gtest.h>

#include <string>

#include "VelmorinLibrary.h"
#include "support/Emulators.h"
#include "support/ProcessResources.h"

namespace {

constexpr int kLoads = 8;

// Loads the DLL, streams until the emulator has three more chunks, stops and
// unloads it.
void StreamOnce(projector::ProjectorEmulator& emulator, int nThreadsAfterStop) {
    VelmorinLibrary library;
    ASSERT_TRUE(library.Load(VELMORIN_LIBRARY_PATH)) << library.Error();
    const uint64_t nChunksBefore = emulator.Snapshot().totals.nChunks;
    const uint32_t nClosedBefore = emulator.Snapshot().nConnectionsServed;
    ASSERT_EQ(library.Start("127.0.0.1", emulator.Port(), 44100, 2, 16, 4410), 0);
    EXPECT_TRUE(emulator.WaitForChunks(nChunksBefore + 3, 5000)) << "the recording thread delivers";
    EXPECT_EQ(library.Stop(), 0);
    if (nThreadsAfterStop > 0) {
        EXPECT_TRUE(WaitForThreadCount(nThreadsAfterStop, 1000))
            << CountThreads() << " threads after the stop, " << nThreadsAfterStop << " before the load";
    }
    library.Unload();  // returns: no static destructor waits for a running thread
    EXPECT_TRUE(emulator.WaitForClosed(nClosedBefore + 1, 5000));
}

// The capture device is the virtual speaker's monitor, which Wine's wave-in
// lists when PULSE_SERVER names the speaker (the test's fixture sets it).
// Wine starts audio threads of its own with the first capture and keeps
// them: the baseline is taken after a first load.
TEST(LibraryUnload, LoadStartStopFreeLibraryLoop) {
    Emulators emulators;
    projector::ProjectorEmulator* pEmulator = emulators.Start();
    StreamOnce(*pEmulator, 0);
    const int nThreads = BaselineThreadCount();
    for (int nLoad = 1; nLoad <= kLoads && !HasFatalFailure(); ++nLoad) {
        SCOPED_TRACE("load " + std::to_string(nLoad));
        StreamOnce(*pEmulator, nThreads);
    }
    EXPECT_EQ(CountThreads(), nThreads);
}

}  // namespace
