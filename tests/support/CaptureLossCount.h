#pragma once
// Counts the capture losses reported while it lives, in milliseconds. One at
// a time: it installs the process's one loss report.
#include <cstdint>

class CaptureLossCount {
public:
    CaptureLossCount();
    ~CaptureLossCount();
    CaptureLossCount(const CaptureLossCount&) = delete;
    CaptureLossCount& operator=(const CaptureLossCount&) = delete;

    uint64_t Ms() const;
};
