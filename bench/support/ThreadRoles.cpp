#include "support/ThreadRoles.h"

#include <sys/syscall.h>

#include <algorithm>

#include "support/TaskProbe.h"

std::vector<ThreadRole> NameNewThreads(const std::vector<pid_t>& vecBefore, bool& bChecked) {
    static const char* const s_aszRoles[] = {"receive", "dispatcher", "recording", "capture"};
    std::vector<ThreadRole> vecThreads;
    size_t nOwn = 0;
    for (const pid_t tid : ListOwnTasks()) {
        if (std::find(vecBefore.begin(), vecBefore.end(), tid) != vecBefore.end()) continue;
        TaskSample sample;
        SampleOwnTask(tid, sample);
        if (sample.strName.find("threaded-ml") != std::string::npos) {
            vecThreads.push_back({tid, "pulse-client"});
            continue;
        }
        vecThreads.push_back({tid, nOwn < 4 ? s_aszRoles[nOwn] : "other"});
        ++nOwn;
    }
    bChecked = vecThreads.size() >= 2;
    if (bChecked) {
        TaskSample receive, dispatcher;
        SampleOwnTask(vecThreads[0].tid, receive);
        SampleOwnTask(vecThreads[1].tid, dispatcher);
        bChecked = (receive.nSyscall == SYS_poll || receive.nSyscall == SYS_ppoll) && dispatcher.nSyscall == SYS_futex;
    }
    return vecThreads;
}
