// Protects the rule that picks the capture device a start records from.
#include <gtest/gtest.h>

#include "api/DeviceChoice.h"

namespace {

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
