#pragma once
// Work that runs on the thread a notice queue belongs to, while that thread
// waits for its notices: a wave-in device of our POSIX layer that posts to a
// thread fills its buffers there, so a filled buffer reaches the thread
// without a second thread waking it. GetThreadNotice (and PeekThreadNotice,
// one step) let the attached source work whenever the queue is empty and the
// source is busy or was asked to work; otherwise the thread waits for a
// notice as usual. Windows' message queues take no sources (the attach
// fails), so a device there reads on a thread of its own.
#include "platform/ThreadNotices.h"

namespace platform {

class NoticeSource {
public:
    // On the queue's thread, with its queue empty: one step of work (which
    // may post to that queue), waiting at most about one capture period.
    // True while there is more to do at once; false when idle until
    // RequestNoticeWork or a notice.
    virtual bool DoNoticeWork() = 0;

protected:
    virtual ~NoticeSource() = default;
};

// Attaches the source to the thread's queue (one source per queue); false
// when no such thread lives, a source is attached already, or the platform's
// queues take none.
bool AttachNoticeSource(ThreadId threadId, NoticeSource* pSource);
// Detaches it; returns once no step of it runs any more. Never from the
// queue's own thread while a step runs.
void DetachNoticeSource(ThreadId threadId, NoticeSource* pSource);
// Asks the queue's thread to give its source a step soon (it became busy).
void RequestNoticeWork(ThreadId threadId);

}  // namespace platform
