// Wine's wave-in lists the fixture's virtual speaker: nothing to set up here.
#include "support/TestCaptureSource.h"

class AlsaVirtualMic {};

const bool TestCaptureSource::kExactContent = false;
const long long TestCaptureSource::kDeviceStartMs = 4000;

TestCaptureSource::TestCaptureSource(const std::string&) {}

TestCaptureSource::~TestCaptureSource() = default;

bool TestCaptureSource::Ok() const { return true; }
