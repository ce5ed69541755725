// Protects -30 through Velmorin.dll under Wine: with no sound server and no ALSA device, a start announces, then -30.
#include <gtest/gtest.h>

#include "support/Emulators.h"
#include "support/HostLibrary.h"

namespace {

TEST(WindowsNoDevice, StartAnnouncesThenGivesMinus30) {
    Emulators emulators;
    projector::ProjectorEmulator* pEmulator = emulators.Start();
    HostLibrary library;
    ASSERT_TRUE(library.Loaded()) << library.Error();
    for (uint32_t nTry = 1; nTry <= 2; ++nTry) {
        EXPECT_EQ(library.Start("127.0.0.1", pEmulator->Port()), -30) << nTry;
        ASSERT_TRUE(pEmulator->WaitForClosed(nTry, 5000)) << nTry;
        const projector::ProjectorStats stats = pEmulator->Snapshot();
        const projector::ConnectionStats* pConnection = stats.Connection(nTry);
        ASSERT_NE(pConnection, nullptr);
        EXPECT_TRUE(pConnection->bAnnounced);
        EXPECT_EQ(pConnection->nChunks, 0u);
    }
    EXPECT_EQ(library.Stop(), 0);
}

}  // namespace
