/*
 * Lets threads post notices to one another by thread id. A registry maps ids to shared queues; a
 * thread gets its pair on first use or adopts one reserved before it ran, and its end unregisters
 * it. A post pushes under the queue's lock and wakes the owner, which takes notices by waiting or
 * peeking. A source attached to a queue is given steps on the owner's thread while no notice is
 * queued there.
 */
#include "platform/ThreadNotices.h"
#include "platform/NoticeSource.h"
#include "platform/posix/ThreadIdReservation.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/RingQueue.h"

namespace platform {

namespace {

// Held by shared pointers, so a poster that found the queue just before its thread ended still
// pushes into live memory.
struct NoticeQueue {
    std::mutex lock;
    std::condition_variable cond;
    RingQueue<ThreadNotice> notices;  // allocates only when deeper than ever before
    NoticeSource* pSource = nullptr;  // works on the owner's thread while it waits
    bool bWorkDue = true;             // give the source a step before waiting
    bool bWorking = false;            // a step of pSource runs (outside the lock)
};

struct Registry {
    std::mutex lock;
    std::unordered_map<ThreadId, std::shared_ptr<NoticeQueue>> queues;
    // Atomic because ReserveThreadId draws from it before taking the lock. It starts at 1, since 0
    // marks a slot that has no id yet.
    std::atomic<ThreadId> nNextId{1};
};

// Never destroyed: threads may end after static destruction has begun.
Registry& TheRegistry() {
    static Registry* pRegistry = new Registry;
    return *pRegistry;
}

std::shared_ptr<NoticeQueue> FindQueue(ThreadId threadId) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto it = registry.queues.find(threadId);
    // The counted copy lets the caller use the queue after the registry lock is released, so the
    // registry lock and a queue's lock are not held together.
    return it == registry.queues.end() ? nullptr : it->second;
}

// The calling thread's id and queue; the queue is unregistered when the thread ends.
struct ThreadSlot {
    ThreadId id = 0;
    std::shared_ptr<NoticeQueue> queue;
    ~ThreadSlot() {
        if (id == 0) return;
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> guard(registry.lock);
        // From here on a post to this id returns false. Notices still queued go away with the last
        // reference to the queue.
        registry.queues.erase(id);
    }
};

thread_local ThreadSlot t_slot;

NoticeQueue& OwnQueue() {
    // Called for its effect: it fills the slot, so the pointer below is not null.
    CurrentThreadId();
    return *t_slot.queue;
}

}  // namespace

ThreadId ReserveThreadId() {
    Registry& registry = TheRegistry();
    ThreadId threadId = registry.nNextId.fetch_add(1);
    // The counter can wrap around to 0, which would read as "no id", so another number is drawn.
    if (threadId == 0) threadId = registry.nNextId.fetch_add(1);
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.queues[threadId] = std::make_shared<NoticeQueue>();
    return threadId;
}

void ReleaseThreadId(ThreadId threadId) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.queues.erase(threadId);
}

void AdoptThreadId(ThreadId threadId) {
    t_slot.id = threadId;
    t_slot.queue = FindQueue(threadId);
    // An id without a registered queue gets one here, so an adopted slot is never left without a
    // queue.
    if (!t_slot.queue) {
        t_slot.queue = std::make_shared<NoticeQueue>();
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> guard(registry.lock);
        registry.queues[threadId] = t_slot.queue;
    }
}

ThreadId CurrentThreadId() {
    if (t_slot.id == 0) AdoptThreadId(ReserveThreadId());
    return t_slot.id;
}

bool PostThreadNotice(ThreadId threadId, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    std::shared_ptr<NoticeQueue> queue = FindQueue(threadId);
    if (!queue) return false;
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        queue->notices.Push(ThreadNotice{message, wParam, lParam});
    }
    // Notified after the lock is released, so the woken owner does not run straight into it.
    queue->cond.notify_one();
    return true;
}

namespace {

// With queue.lock held (released during the step): one step of the attached
// source when one is due. False when there was none to run.
bool RunSourceStep(NoticeQueue& queue, std::unique_lock<std::mutex>& guard) {
    if (queue.pSource == nullptr || !queue.bWorkDue) return false;
    // Copied under the lock, since a detach may clear the field during the step.
    // DetachNoticeSource waits for bWorking to fall, so a source destroyed after that call is no
    // longer in use here.
    NoticeSource* const pSource = queue.pSource;
    queue.bWorking = true;
    queue.bWorkDue = false;  // a request during the step sets it again
    // Released so that the step can itself post notices to this queue or request more work without
    // deadlocking.
    guard.unlock();
    const bool bBusy = pSource->DoNoticeWork();
    guard.lock();
    queue.bWorking = false;
    if (bBusy) queue.bWorkDue = true;
    queue.cond.notify_all();  // a detach may be waiting for the step's end
    return true;
}

}  // namespace

int GetThreadNotice(ThreadNotice& notice) {
    NoticeQueue& queue = OwnQueue();
    std::unique_lock<std::mutex> guard(queue.lock);
    for (;;) {
        // Notices come before source work and are looked for again after each step, so a source
        // that stays busy delays a posted notice by one step at most.
        if (!queue.notices.Empty()) break;
        if (RunSourceStep(queue, guard)) continue;
        queue.cond.wait(guard, [&] { return !queue.notices.Empty() || (queue.pSource != nullptr && queue.bWorkDue); });
    }
    notice = queue.notices.TakeFront();
    // The quit notice is handed over like the others; the 0 is there to end the caller's loop.
    return notice.message == kQuitNotice ? 0 : 1;
}

bool PeekThreadNotice(ThreadNotice& notice, bool bRemove) {
    NoticeQueue& queue = OwnQueue();
    std::unique_lock<std::mutex> guard(queue.lock);
    // One step at most, so a busy source cannot keep a peek looping. The queue is tested again
    // because a notice may have arrived during the step.
    if (queue.notices.Empty()) RunSourceStep(queue, guard);
    if (queue.notices.Empty()) return false;
    notice = queue.notices.Front();
    if (bRemove) queue.notices.PopFront();
    return true;
}

bool AttachNoticeSource(ThreadId threadId, NoticeSource* pSource) {
    std::shared_ptr<NoticeQueue> queue = FindQueue(threadId);
    if (!queue) return false;
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        // A queue takes one source at a time; a second one is refused until the first is detached.
        if (queue->pSource != nullptr) return false;
        queue->pSource = pSource;
        queue->bWorkDue = true;
    }
    queue->cond.notify_all();
    return true;
}

void DetachNoticeSource(ThreadId threadId, NoticeSource* pSource) {
    std::shared_ptr<NoticeQueue> queue = FindQueue(threadId);
    if (!queue) return;
    std::unique_lock<std::mutex> guard(queue->lock);
    if (queue->pSource != pSource) return;
    queue->pSource = nullptr;
    // The field was cleared first, so no new step can start while this waits for the running one.
    // A source must not detach itself from within its own step: bWorking falls only after that
    // step returns, so the wait would not end.
    queue->cond.wait(guard, [&] { return !queue->bWorking; });
}

void RequestNoticeWork(ThreadId threadId) {
    std::shared_ptr<NoticeQueue> queue = FindQueue(threadId);
    if (!queue) return;
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        // Requests made before the next step merge into one. bWorkDue is already false while a
        // step runs, so a request made then leads to a further step.
        if (queue->bWorkDue || queue->pSource == nullptr) return;
        queue->bWorkDue = true;
    }
    queue->cond.notify_all();
}

}  // namespace platform
