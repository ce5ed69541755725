#include "platform/Threads.h"

#include "platform/ResourceFaults.h"
#include "platform/posix/ThreadIdReservation.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform {

namespace {

// The worker threads, kept joinable so that a caller can wait until one has
// really ended; a thread whose routine has returned is joined by the next
// creation if nobody waits for it.
struct Worker {
    std::thread thread;
    bool bDone = false;
};

struct WorkerRegistry {
    std::mutex lock;
    std::condition_variable cond;
    std::unordered_map<ThreadId, Worker> workers;
};

// Never destroyed: workers may end after static destruction has begun.
WorkerRegistry& TheWorkers() {
    static WorkerRegistry* pRegistry = new WorkerRegistry;
    return *pRegistry;
}

void MarkDone(ThreadId threadId) {
    WorkerRegistry& registry = TheWorkers();
    {
        std::lock_guard<std::mutex> guard(registry.lock);
        auto it = registry.workers.find(threadId);
        if (it != registry.workers.end()) it->second.bDone = true;
    }
    registry.cond.notify_all();
}

// Joins the workers whose routines have returned; with registry.lock held.
std::vector<std::thread> TakeEndedWorkers(WorkerRegistry& registry) {
    std::vector<std::thread> vecEnded;
    for (auto it = registry.workers.begin(); it != registry.workers.end();) {
        if (it->second.bDone && it->second.thread.joinable()) {
            vecEnded.push_back(std::move(it->second.thread));
            it = registry.workers.erase(it);
        } else {
            ++it;
        }
    }
    return vecEnded;
}

void FailedWorker(ThreadId threadId) {
    WorkerRegistry& registry = TheWorkers();
    {
        std::lock_guard<std::mutex> guard(registry.lock);
        registry.workers.erase(threadId);
    }
    ReleaseThreadId(threadId);
}

}  // namespace

// A time-critical thread keeps the normal priority here. Its work is reading a
// capture stream whose buffer (seconds deep) rides out a late wake-up, and
// a raised priority only costs: a real-time thread's every wake-up preempts
// at once and is balanced across the cores, and even nice -20 wakes it for
// each part of a sound server's packet. Measured, both cost more CPU than
// the work itself on a busy machine.
bool CreateWorkerThread(ThreadRoutine pRoutine, void* pArg, bool bTimeCritical, ThreadId* pThreadId) {
    (void)bTimeCritical;
    if (ResourceRequestFails(ResourceKind::kWorkerThread)) return false;
    const ThreadId threadId = ReserveThreadId();
    WorkerRegistry& registry = TheWorkers();
    std::vector<std::thread> vecEnded;
    try {
        std::lock_guard<std::mutex> guard(registry.lock);
        vecEnded = TakeEndedWorkers(registry);
        Worker& worker = registry.workers[threadId];
        worker.thread = std::thread([=] {
            AdoptThreadId(threadId);
            pRoutine(pArg);
            MarkDone(threadId);
        });
    } catch (const std::system_error&) {
        FailedWorker(threadId);
        return false;
    } catch (const std::bad_alloc&) {
        FailedWorker(threadId);
        return false;
    }
    for (std::thread& ended : vecEnded) ended.join();
    if (pThreadId) *pThreadId = threadId;
    return true;
}

bool WaitForWorkerThread(ThreadId threadId, uint32_t nTimeoutMs) {
    WorkerRegistry& registry = TheWorkers();
    std::unique_lock<std::mutex> guard(registry.lock);
    auto it = registry.workers.find(threadId);
    if (it == registry.workers.end()) return true;
    if (it->second.thread.get_id() == std::this_thread::get_id()) return false;
    const bool bDone = registry.cond.wait_for(guard, std::chrono::milliseconds(nTimeoutMs), [&] {
        auto found = registry.workers.find(threadId);
        return found == registry.workers.end() || found->second.bDone;
    });
    if (!bDone) return false;
    it = registry.workers.find(threadId);
    if (it == registry.workers.end()) return true;  // another waiter or a creation joined it
    std::thread ended = std::move(it->second.thread);
    registry.workers.erase(it);
    guard.unlock();
    if (ended.joinable()) ended.join();
    return true;
}

}  // namespace platform
