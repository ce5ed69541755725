#pragma once
// The fixture of the emulator's own tests: one emulator in process, a
// temporary folder for what it writes, and raw clients that speak to it.
#include <gtest/gtest.h>

#include <memory>

#include "projector/ProjectorEmulator.h"
#include "support/LogCapture.h"
#include "support/ProjectorWire.h"
#include "support/RawClient.h"

class EmulatorTest : public ::testing::Test {
protected:
    // Starts the emulator; its port, 0 when it did not start (a failure then).
    uint16_t Start(projector::Options options) {
        m_pEmulator = std::make_unique<projector::ProjectorEmulator>(std::move(options));
        const int32_t nPort = m_pEmulator->Start();
        EXPECT_GT(nPort, 0) << m_pEmulator->StartError();
        return nPort > 0 ? static_cast<uint16_t>(nPort) : 0;
    }

    // A client that has connected and sent the announcement (44100/2/16 unless given).
    std::unique_ptr<projector_test::RawClient> Announced(
        uint16_t nPort, const projector_test::Bytes& announcement = projector_test::Announcement(44100, 2, 16)) {
        auto pClient = std::make_unique<projector_test::RawClient>();
        EXPECT_TRUE(pClient->Connect(nPort));
        EXPECT_TRUE(pClient->Send(announcement));
        return pClient;
    }

    projector::ProjectorStats Stats() const { return m_pEmulator->Snapshot(); }

    TempDir m_dir;
    std::unique_ptr<projector::ProjectorEmulator> m_pEmulator;
};
