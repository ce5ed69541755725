#include "platform/ThreadNotices.h"
#include "platform/posix/ThreadIdReservation.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/RingQueue.h"

namespace platform {

namespace {

struct NoticeQueue {
    std::mutex lock;
    std::condition_variable cond;
    RingQueue<ThreadNotice> notices;  // allocates only when deeper than ever before
};

struct Registry {
    std::mutex lock;
    std::unordered_map<ThreadId, std::shared_ptr<NoticeQueue>> queues;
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
        registry.queues.erase(id);
    }
};

thread_local ThreadSlot t_slot;

NoticeQueue& OwnQueue() {
    CurrentThreadId();
    return *t_slot.queue;
}

}  // namespace

ThreadId ReserveThreadId() {
    Registry& registry = TheRegistry();
    ThreadId threadId = registry.nNextId.fetch_add(1);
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
    queue->cond.notify_one();
    return true;
}

int GetThreadNotice(ThreadNotice& notice) {
    NoticeQueue& queue = OwnQueue();
    std::unique_lock<std::mutex> guard(queue.lock);
    queue.cond.wait(guard, [&] { return !queue.notices.Empty(); });
    notice = queue.notices.TakeFront();
    return notice.message == kQuitNotice ? 0 : 1;
}

bool PeekThreadNotice(ThreadNotice& notice, bool bRemove) {
    NoticeQueue& queue = OwnQueue();
    std::lock_guard<std::mutex> guard(queue.lock);
    if (queue.notices.Empty()) return false;
    notice = queue.notices.Front();
    if (bRemove) queue.notices.PopFront();
    return true;
}

}  // namespace platform
