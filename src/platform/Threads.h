#pragma once
// Detached worker threads with a notice queue, as the recorder needs them.
#include <cstdint>

#include "platform/ThreadNotices.h"

namespace platform {

using ThreadRoutine = void (*)(void* pArg);

// Starts a detached thread running pRoutine(pArg). Its notice queue exists
// before this returns, so notices can be posted to *pThreadId at once.
// bTimeCritical asks for time-critical priority on Windows (silently kept
// normal where it is refused); POSIX threads keep the normal priority. False when no thread
// could be created.
bool CreateWorkerThread(ThreadRoutine pRoutine, void* pArg, bool bTimeCritical, ThreadId* pThreadId);

// Waits up to nTimeoutMs until the worker thread's routine has returned and
// the thread has ended. True once it has (or when no such worker lives);
// false at the time limit, or when called on that thread itself. Nobody has to
// call it: a worker that is never waited for is released after it ends.
bool WaitForWorkerThread(ThreadId threadId, uint32_t nTimeoutMs);

}  // namespace platform
