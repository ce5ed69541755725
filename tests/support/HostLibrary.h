#pragma once
// The real libvelmorin.so loaded with dlopen, as a host loads it, with the
// stream stopped before the library goes (as a host must).
#include <gtest/gtest.h>

#include "VelmorinLibrary.h"

class HostLibrary {
public:
    HostLibrary() { m_bLoaded = m_library.Load(VELMORIN_LIBRARY_PATH); }
    ~HostLibrary() {
        if (m_bLoaded) m_library.Stop();
    }
    bool Loaded() const { return m_bLoaded; }
    const std::string& Error() const { return m_library.Error(); }

    int Start(const char* szAddress, unsigned int nPort, int nRate = 44100, int nChannels = 2, int nBits = 16,
              int nBufferBytes = 22050) const {
        return m_library.Start(szAddress, nPort, nRate, nChannels, nBits, nBufferBytes);
    }
    int Stop() const { return m_library.Stop(); }
    VelmorinStatus Status() const {
        VelmorinStatus status{};
        EXPECT_EQ(m_library.GetStatus(status), 0);
        return status;
    }

private:
    VelmorinLibrary m_library;
    bool m_bLoaded = false;
};
