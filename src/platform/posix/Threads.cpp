#include "platform/Threads.h"

#include "platform/ResourceFaults.h"
#include "platform/posix/ThreadIdReservation.h"

#include <pthread.h>
#include <sched.h>

#include <new>
#include <system_error>
#include <thread>

namespace platform {

namespace {

void AskTimeCritical() {
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    // Refused without the privilege: normal priority stays, as intended.
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

}  // namespace

bool CreateWorkerThread(ThreadRoutine pRoutine, void* pArg, bool bTimeCritical, ThreadId* pThreadId) {
    if (ResourceRequestFails(ResourceKind::kWorkerThread)) return false;
    const ThreadId threadId = ReserveThreadId();
    try {
        std::thread worker([=] {
            AdoptThreadId(threadId);
            if (bTimeCritical) AskTimeCritical();
            pRoutine(pArg);
        });
        worker.detach();
    } catch (const std::system_error&) {
        ReleaseThreadId(threadId);
        return false;
    } catch (const std::bad_alloc&) {
        ReleaseThreadId(threadId);
        return false;
    }
    if (pThreadId) *pThreadId = threadId;
    return true;
}

}  // namespace platform
