/*
 * Gives roles to the threads that appeared since an earlier list of ids, then tests the guess.
 * NameNewThreads assigns roles by ascending id and samples the first two threads until each was
 * seen in a fitting system call; bChecked tells the caller whether that succeeded.
 */
#include "support/ThreadRoles.h"

#include <sys/syscall.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/TaskProbe.h"

namespace {

// The calls a thread waiting for a socket sits in.
bool IsSocketWait(long nSyscall) {
    return nSyscall == SYS_poll || nSyscall == SYS_ppoll || nSyscall == SYS_epoll_wait || nSyscall == SYS_epoll_pwait ||
           nSyscall == SYS_recvfrom;
}

}  // namespace

std::vector<ThreadRole> NameNewThreads(const std::vector<pid_t>& vecBefore, bool& bChecked) {
    static const char* const s_aszRoles[] = {"receive", "dispatcher", "recording", "capture"};
    std::vector<ThreadRole> vecThreads;
    size_t nOwn = 0;
    // The ids come in ascending order, so the roles are right only if the threads were started in
    // the order of s_aszRoles.
    for (const pid_t tid : ListOwnTasks()) {
        if (std::find(vecBefore.begin(), vecBefore.end(), tid) != vecBefore.end()) continue;
        TaskSample sample;
        SampleOwnTask(tid, sample);
        // Named by PulseAudio's threaded main loop. It does not advance nOwn, so the roles of the
        // other threads do not shift.
        if (sample.strName.find("threaded-ml") != std::string::npos) {
            vecThreads.push_back({tid, "pulse-client"});
            continue;
        }
        // The third thread counted here has nOwn 2 and becomes "recording"; a fifth becomes
        // "other".
        vecThreads.push_back({tid, nOwn < 4 ? s_aszRoles[nOwn] : "other"});
        ++nOwn;
    }
    // A busy thread may be running when looked at: each is seen waiting in its call at least once in 100 looks.
    bool bReceiveSeen = false, bDispatcherSeen = false;
    // With fewer than two threads there is no look at all and bChecked ends false. The flags keep
    // their value between looks, so the two threads need not be waiting at the same moment.
    for (int nLook = 0; vecThreads.size() >= 2 && nLook < 100 && !(bReceiveSeen && bDispatcherSeen); ++nLook) {
        TaskSample receive, dispatcher;
        SampleOwnTask(vecThreads[0].tid, receive);
        SampleOwnTask(vecThreads[1].tid, dispatcher);
        bReceiveSeen = bReceiveSeen || IsSocketWait(receive.nSyscall);
        // A wait on a condition variable or a contended mutex shows up as futex.
        bDispatcherSeen = bDispatcherSeen || dispatcher.nSyscall == SYS_futex || IsSocketWait(dispatcher.nSyscall) ||
                          dispatcher.nSyscall == SYS_read;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bChecked = bReceiveSeen && bDispatcherSeen;
    return vecThreads;
}
