// Protects the rule that picks the capture device a start records from.
#include <gtest/gtest.h>

#include "api/DeviceChoice.h"
#include "support/SystemEnvironment.h"

namespace {

// A host sets the variable at any time before the start, through the system
// (on Windows: SetEnvironmentVariableA, which the C runtime's copy never sees).
TEST(DeviceChoice, SettingIsReadAsTheProcessHasItAtTheStart) {
    SetSystemEnvironment("VELMORIN_CAPTURE_DEVICE", "Loopback of Speakers");
    EXPECT_EQ(CaptureDeviceSetting(), "Loopback of Speakers");
    SetSystemEnvironment("VELMORIN_CAPTURE_DEVICE", "");
    EXPECT_EQ(CaptureDeviceSetting(), "");
    SetSystemEnvironment("VELMORIN_CAPTURE_DEVICE", nullptr);
    EXPECT_EQ(CaptureDeviceSetting(), "");
}

// The loopback comes first in the list: it is the default unless a
// "VIRTUAL" device follows.
TEST(DeviceChoice, LoopbackListedFirstIsTheDefaultUnlessAVirtualDeviceFollows) {
    using Names = std::vector<const char*>;
    EXPECT_EQ(ChooseCaptureDeviceIndex(Names{"Loopback of Speakers", "Microphone", "Line In"}), 0u);
    EXPECT_EQ(ChooseCaptureDeviceIndex(Names{"Loopback of Speakers", "Microphone", "Sound Bridge Virtual Input"}), 2u);
    EXPECT_EQ(ChooseCaptureDeviceIndex(Names{"Loopback of Virtual Speakers", "Microphone"}), 0u);
}

// Runs the chooser over name lists and compares the index it returns: the last name containing
// "virtual" in any letter case wins, so index 2 beats 1 in the first list. Without a full match,
// or with no names, it is 0.
TEST(DeviceChoice, LastVirtualNameWinsOtherwiseTheFirst) {
    struct Case {
        std::vector<const char*> vecNames;
        size_t nChosen;
    };
    const Case cases[] = {
        {{"Line In", "Loopback Virtual Bus", "XYZ VIRTUAL Mix"}, 2},
        {{"Line In", "Microphone"}, 0},
        {{"virtual bus"}, 0},
        {{"Virtual first", "Microphone"}, 0},
        {{"Mic", "ViRtUaL one", "Line"}, 1},
        {{"Mic", "virtua l", "VIRTUA"}, 0},
        {{}, 0},
    };
    for (const Case& c : cases) {
        // The empty list has no first name to print.
        EXPECT_EQ(ChooseCaptureDeviceIndex(c.vecNames), c.nChosen) << (c.vecNames.empty() ? "" : c.vecNames[0]);
    }
}

}  // namespace
