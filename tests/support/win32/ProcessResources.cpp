// Threads from a Toolhelp32 snapshot and the handle count of the process:
// Wine has no /proc of the Windows process.
#include "support/ProcessResources.h"

#include <windows.h>
#include <tlhelp32.h>

#include <chrono>
#include <thread>

int CountThreads() {
    const HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (hSnapshot == INVALID_HANDLE_VALUE) return -1;
    const DWORD nProcess = GetCurrentProcessId();
    int nCount = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL bMore = Thread32First(hSnapshot, &entry); bMore; bMore = Thread32Next(hSnapshot, &entry)) {
        if (entry.th32OwnerProcessID == nProcess) ++nCount;
    }
    CloseHandle(hSnapshot);
    return nCount;
}

// GoogleTest and the system may have started threads of their own by the
// first test: the one started and joined here makes sure they exist.
int BaselineThreadCount() {
    std::thread([] {}).join();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return CountThreads();
}

// Sockets, events and threads are all handles.
int CountDescriptors() {
    DWORD nHandles = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &nHandles) ? static_cast<int>(nHandles) : -1;
}

bool WaitForThreadCount(int nThreads, int nTimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (CountThreads() > nThreads) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
