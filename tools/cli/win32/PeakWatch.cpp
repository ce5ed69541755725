#include "PeakWatch.h"

// Wave-in has no peak detection of its own: the caller records instead.
bool PeakWatch::Start(const std::string&, std::atomic<uint32_t>*) { return false; }

void PeakWatch::Poll() {}

void PeakWatch::Stop() {}
