// Threads from a Toolhelp32 snapshot and the sockets among the handles:
// Wine has no /proc of the Windows process.
#include "support/ProcessResources.h"

#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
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

// GoogleTest keeps a thread watching each thread that has used its
// per-thread state (a trace, a failure), the calling one too from its first
// SCOPED_TRACE on: that one is made to exist here, and with the thread
// started and joined, whatever the system starts with the first thread.
int BaselineThreadCount() {
    { SCOPED_TRACE("thread baseline"); }
    std::thread([] {}).join();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return CountThreads();
}

// The open sockets, the descriptors the tests care for (the Linux count of
// descriptors takes in the same sockets and wake-ups). Other handles come and
// go with the runtime's locks, and Wine's GetProcessHandleCount counts none,
// so the handle values are tried in turn (multiples of 4, far beyond what the
// tests open) and the sockets among them counted.
int CountDescriptors() {
    constexpr uintptr_t kLastHandle = 4 * 8192;
    int nCount = 0;
    for (uintptr_t nValue = 4; nValue <= kLastHandle; nValue += 4) {
        DWORD nFlags = 0;
        if (!GetHandleInformation(reinterpret_cast<HANDLE>(nValue), &nFlags)) continue;
        int nType = 0;
        int nSize = sizeof nType;
        if (getsockopt(static_cast<SOCKET>(nValue), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&nType), &nSize) == 0)
            ++nCount;
    }
    return nCount;
}

bool WaitForThreadCount(int nThreads, int nTimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (CountThreads() > nThreads) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
