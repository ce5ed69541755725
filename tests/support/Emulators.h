#pragma once
// Projector emulators for end-to-end tests. Declare it before the library
// fixture so that the emulators outlive the library's stream: a projector that
// goes away while a stream runs would make the library reconnect.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "projector/ProjectorEmulator.h"

class Emulators {
public:
    projector::ProjectorEmulator* Start(projector::Options options = {}) {
        m_vecEmulators.push_back(std::make_unique<projector::ProjectorEmulator>(std::move(options)));
        EXPECT_GT(m_vecEmulators.back()->Start(), 0) << m_vecEmulators.back()->StartError();
        return m_vecEmulators.back().get();
    }

private:
    std::vector<std::unique_ptr<projector::ProjectorEmulator>> m_vecEmulators;
};
