#pragma once
// The capture device an end-to-end test of the real library streams from.
// POSIX: an ALSA virtual microphone that yields the given PCM exactly.
// Windows: Wine's wave-in of the private virtual speaker the tests' fixture
// runs (PULSE_SERVER); not sample-exact and not the given PCM, so content
// checks depend on kExactContent.
#include <memory>
#include <string>

class AlsaVirtualMic;

class TestCaptureSource {
public:
    explicit TestCaptureSource(const std::string& strPcm);
    ~TestCaptureSource();
    TestCaptureSource(const TestCaptureSource&) = delete;
    TestCaptureSource& operator=(const TestCaptureSource&) = delete;

    bool Ok() const;

    // Whether the library captures exactly the PCM given.
    static const bool kExactContent;
    // What opening and starting this device may add to a start's time, on a
    // loaded machine (Wine's wave-in opens slowly).
    static const long long kDeviceStartMs;

private:
    std::unique_ptr<AlsaVirtualMic> m_pMic;
};
