#pragma once
// What the tests that list and start wave-in devices share: a fixture that
// begins and ends with no device list, the names listed, and the text a
// start throws.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/CaptureSink.h"
#include "capture/WaveInDevice.h"

// Each test enumerates afresh and leaves no list behind.
class WaveInDevicesTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// The one device listed; nullptr when the list holds none or more than one.
WaveInDevice* OnlyDevice();

// The product names of the devices listed now, in their order.
std::vector<std::string> DeviceNames();

// The text Start throws, or "" when it returns.
std::string StartText(WaveInDevice& device, CaptureSink* pSink);
