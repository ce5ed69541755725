#pragma once
// Keeping the caller's own event handling alive while the transport waits.
// A thread may install a pump hook; the two pumping routines run it. On
// Windows they first take and dispatch the thread's messages; elsewhere they
// do nothing more. They never take the thread's notices (device notices of a
// recording thread stay queued).
#include <functional>

namespace platform {

enum class PumpKind {
    kAllMessages,    // every pending message of the thread
    kTimerAndPaint,  // only timer and paint messages
};

using PumpHook = std::function<void(PumpKind)>;

// Installs (or, with an empty hook, removes) the calling thread's pump hook.
void SetThreadPumpHook(PumpHook hook);

// Runs the calling thread's hook with the kind, if it has one.
void RunThreadPumpHook(PumpKind kind);

}  // namespace platform
