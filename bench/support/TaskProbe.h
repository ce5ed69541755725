#pragma once
// What /proc tells about the threads of this process and the CPU time of any
// process: the figures of the CPU and wake-up benchmarks.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct TaskSample {
    pid_t tid = 0;
    std::string strName;      // comm
    uint64_t nCpuNs = 0;      // time on a CPU (schedstat), user and system
    uint64_t nVoluntary = 0;  // voluntary context switches: the thread blocked and was woken
    uint64_t nInvoluntary = 0;
    long nSyscall = -1;  // the system call it waits in now, -1 when running or unknown
};

// The thread ids of this process, ascending.
std::vector<pid_t> ListOwnTasks();
// False when the thread has ended.
bool SampleOwnTask(pid_t tid, TaskSample& sample);
// User plus system CPU time of a whole process (ended threads included); 0 for this one.
uint64_t ProcessCpuNs(pid_t pid = 0);
// Voluntary context switches of every thread a process has now (0 when it is
// gone); with bSkipMain, its main thread's are left out.
uint64_t ProcessWakeUps(pid_t pid, bool bSkipMain = false);
// The calling thread's own CPU time.
uint64_t ThreadCpuNs();
