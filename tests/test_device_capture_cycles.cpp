// Protects against threads or descriptors left behind by many starts and stops of the system's capture source.
#include <gtest/gtest.h>

#include "capture/posix/SystemSource.h"
#include "support/AlsaVirtualMic.h"
#include "support/CaptureCycles.h"
#include "support/TestAudio.h"
#include "support/VirtualSpeaker.h"

namespace {

TEST(CaptureCycles, AlsaVirtualMic) {
    AlsaVirtualMic mic(MakeTestTone(48000, 2, 48000));
    ASSERT_TRUE(mic.Ok());
    SystemSource source;
    RunCaptureCycles(source);
}

TEST(CaptureCycles, PulseAudioVirtualSpeaker) {
    VirtualSpeaker speaker;
    ASSERT_TRUE(speaker.Ok());
    SystemSource source;
    RunCaptureCycles(source);
}

}  // namespace
