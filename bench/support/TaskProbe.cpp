/*
 * Gathers thread figures from /proc and CPU times from the system clocks. ListOwnTasks supplies
 * the ids that SampleOwnTask looks up, ProcessWakeUps walks the threads of a given process itself,
 * and both CPU time functions end in ClockNs. Threads may end between the listing and the reading,
 * so a file that no longer opens is tolerated.
 */
#include "support/TaskProbe.h"

#include <dirent.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

uint64_t ClockNs(clockid_t clock) {
    timespec time{};
    if (clock_gettime(clock, &time) != 0) return 0;
    // 2 s and 5 ns become 2000000005.
    return static_cast<uint64_t>(time.tv_sec) * 1000000000ull + static_cast<uint64_t>(time.tv_nsec);
}

}  // namespace

std::vector<pid_t> ListOwnTasks() {
    std::vector<pid_t> vecTasks;
    if (DIR* pDir = opendir("/proc/self/task")) {
        while (const dirent* pEntry = readdir(pDir)) {
            // "." and ".." turn into 0 and are passed over.
            const pid_t tid = static_cast<pid_t>(std::atoi(pEntry->d_name));
            if (tid > 0) vecTasks.push_back(tid);
        }
        closedir(pDir);
    }
    std::sort(vecTasks.begin(), vecTasks.end());
    return vecTasks;
}

bool SampleOwnTask(pid_t tid, TaskSample& sample) {
    const std::string strDir = "/proc/self/task/" + std::to_string(tid) + "/";
    // Reset first, so no value of an earlier sample survives, even when the thread is gone.
    sample = TaskSample{};
    sample.tid = tid;
    std::ifstream status(strDir + "status");
    if (!status) return false;
    for (std::string strLine; std::getline(status, strLine);) {
        std::istringstream fields(strLine);
        std::string strKey;
        fields >> strKey;
        if (strKey == "Name:") fields >> sample.strName;
        if (strKey == "voluntary_ctxt_switches:") fields >> sample.nVoluntary;
        if (strKey == "nonvoluntary_ctxt_switches:") fields >> sample.nInvoluntary;
    }
    std::ifstream schedstat(strDir + "schedstat");
    // The first field is the time on a CPU in nanoseconds; it stays 0 if the file cannot be read.
    schedstat >> sample.nCpuNs;
    std::ifstream syscall(strDir + "syscall");
    std::string strSyscall;
    // A blocked thread's line begins with the call's number, while a running one has just the word
    // "running" and keeps -1.
    if (syscall >> strSyscall && strSyscall != "running") sample.nSyscall = std::atol(strSyscall.c_str());
    return true;
}

uint64_t ProcessCpuNs(pid_t pid) {
    clockid_t clock = CLOCK_PROCESS_CPUTIME_ID;
    // The function returns an error number, so anything but 0 means failure. pid 0 keeps the clock
    // of this process.
    if (pid != 0 && clock_getcpuclockid(pid, &clock) != 0) return 0;
    return ClockNs(clock);
}

uint64_t ThreadCpuNs() { return ClockNs(CLOCK_THREAD_CPUTIME_ID); }

// Sums the threads alive now, so the total can fall between two calls when a thread ends and takes
// its count with it.
uint64_t ProcessWakeUps(pid_t pid, bool bSkipMain) {
    const std::string strTasks = "/proc/" + std::to_string(pid) + "/task";
    uint64_t nWakeUps = 0;
    DIR* pDir = opendir(strTasks.c_str());
    if (pDir == nullptr) return 0;
    while (const dirent* pEntry = readdir(pDir)) {
        const pid_t tid = static_cast<pid_t>(std::atoi(pEntry->d_name));
        // The main thread's id equals the process id.
        if (tid <= 0 || (bSkipMain && tid == pid)) continue;
        std::ifstream status(strTasks + "/" + pEntry->d_name + "/status");
        for (std::string strLine; std::getline(status, strLine);) {
            std::istringstream fields(strLine);
            std::string strKey;
            uint64_t nCount = 0;
            // Lines whose second field is no number, such as "State:", fail the extraction and add
            // nothing.
            if (fields >> strKey >> nCount && strKey == "voluntary_ctxt_switches:") nWakeUps += nCount;
        }
    }
    closedir(pDir);
    return nWakeUps;
}
