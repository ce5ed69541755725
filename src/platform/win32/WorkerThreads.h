#pragma once
// The worker threads CreateWorkerThread made and that are still running, for
// the layer's own use: a closed wave-in device waits for its notice thread, so
// that no thread of the library outlives the stop that ended it.
#include "platform/ThreadNotices.h"

namespace platform {

// Waits up to nTimeoutMs until the worker thread has ended; at once when the
// id is no running worker or is the calling thread. True when it has ended.
bool WaitForWorkerEnd(ThreadId threadId, uint32_t nTimeoutMs);

}  // namespace platform
