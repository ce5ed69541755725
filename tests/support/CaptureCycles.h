#pragma once
// Many starts and stops of one capture source, with the threads and
// descriptors of the process counted before and after.
#include "capture/CaptureSource.h"

constexpr int kCaptureCycles = 200;

// Starts and stops the source's first device nCycles times; every tenth run
// waits for audio first. Fails the test when a start fails or a thread or
// descriptor stays behind.
void RunCaptureCycles(CaptureSource& source, int nCycles = kCaptureCycles);
