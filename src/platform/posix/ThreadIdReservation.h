#pragma once
// Thread ids of our POSIX notice queues handed out before their thread runs,
// so that CreateWorkerThread's caller can post at once.
#include "platform/ThreadNotices.h"

namespace platform {

// Hands out a fresh thread id with its queue before the thread runs; the thread
// adopts it with AdoptThreadId as its first step.
ThreadId ReserveThreadId();
void AdoptThreadId(ThreadId threadId);
// Drops a reserved id whose thread never started.
void ReleaseThreadId(ThreadId threadId);

}  // namespace platform
