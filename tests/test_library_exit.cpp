// Protects POSIX C hosts that end without a stop (return from main, dlclose): they exit at once, cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "os_support/ChildProcess.h"
#include "support/Emulators.h"
#include "support/FramePattern.h"
#include "support/TestCaptureSource.h"

namespace {

// The test runs a separate host process that starts streaming and then ends without calling stop,
// once by returning from main and once after dlclose. It follows the host through its printed
// lines, then measures the time to its end and checks the exit status and the emulator's view of
// the connection.
constexpr int kStartMs = 20000;
constexpr int kExitLimitMs = 10000;  // far beyond the goal (1 s): a hang, not a slow exit, fails

TEST(LibraryExit, HostEndingWithoutStopExitsAtOnce) {
    TestCaptureSource source(MakeFrameCounterPcm(4u << 20));
    ASSERT_TRUE(source.Ok());
    for (const char* szMode : {"exit", "dlclose-exit"}) {
        SCOPED_TRACE(szMode);
        Emulators emulators;
        projector::ProjectorEmulator* pEmulator = emulators.Start();
        ChildProcess host;
        ASSERT_TRUE(host.Start({VELMORIN_POSIX_EXIT_HOST_PATH, VELMORIN_LIBRARY_PATH, "127.0.0.1",
                                std::to_string(pEmulator->Port()), szMode},
                               ChildProcess::Streams()))
            << host.Error();
        // The start must have succeeded before the exit is timed, or a failed start would pass as
        // a quick exit.
        ASSERT_TRUE(host.WaitForOutput("started 0\n", kStartMs)) << host.Output();
        ASSERT_TRUE(host.WaitForOutput("returning 0\n", kStartMs)) << host.Output();
        // The clock starts when the host's last line is seen, so starting the library does not
        // count.
        const auto returned = std::chrono::steady_clock::now();
        const int nStatus = host.Wait(kExitLimitMs);
        const long long nMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - returned).count();
        std::printf("%s: the process ended %lld ms after main returned\n", szMode, nMs);
        EXPECT_EQ(nStatus, 0) << host.Output();
        // Confirms that audio was flowing, so the process really ended in the middle of a stream.
        EXPECT_GT(pEmulator->Snapshot().totals.nChunks, 0u);
        EXPECT_TRUE(pEmulator->WaitForClosed(1, 5000)) << "the connection ends with the process";
    }
}

}  // namespace
