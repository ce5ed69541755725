#pragma once
// Per-thread notice queues addressed by a thread id: posting messages to a
// thread. A queue exists from the moment its thread id is handed out (before
// the thread first reads it) until that thread ends. On Windows these are the
// thread's own message queue and id.
#include <cstdint>

namespace platform {

using ThreadId = uint32_t;

struct ThreadNotice {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

// Notice number that makes GetThreadNotice return 0.
constexpr uint32_t kQuitNotice = 0x0012;

// The calling thread's id; gives the thread a queue on first use.
ThreadId CurrentThreadId();

// Appends a notice to the queue of the thread; false when no such thread lives.
bool PostThreadNotice(ThreadId threadId, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Blocks until the calling thread's queue holds a notice and removes it:
// 1 for a notice, 0 for kQuitNotice.
int GetThreadNotice(ThreadNotice& notice);

// Non-blocking look at the calling thread's queue; removes the notice when bRemove.
bool PeekThreadNotice(ThreadNotice& notice, bool bRemove);

}  // namespace platform
