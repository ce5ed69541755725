/* A host written as outside developers write them: plain C, Velmorin.dll
 * loaded with LoadLibrary. The test runs it as a child process in one of
 * these modes and reads what it prints:
 *   exit_host DLL IP PORT exit        start, then return from main while streaming
 *   exit_host DLL IP PORT free-exit   start, FreeLibrary without a stop, return
 *   exit_host DLL IP PORT stop-free   start, stop, FreeLibrary (its time printed)
 *   exit_host DLL IP PORT start       start, stop, return (the start's result printed)
 *   exit_host DLL IP PORT cycles N    N times load, start, stop, unload; the
 *                                     process's handles printed after each:
 *                                     all, and those of other kinds than
 *                                     the toolchain's thread library leaves
 *                                     (events, threads, semaphores)
 * Every line is flushed at once: the test takes its times from them. */
#include <windows.h>
#include <winternl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "velmorin/velmorin.h"

static HMODULE g_hLibrary;
static VelmorinStartFn g_pfnStart;
static VelmorinStopFn g_pfnStop;

static void Say(const char* szFormat, long nValue) {
    printf(szFormat, nValue);
    printf("\n");
    fflush(stdout);
}

static int Load(const char* szPath) {
    g_hLibrary = LoadLibraryA(szPath);
    if (g_hLibrary == NULL) {
        Say("load-failed %ld", (long)GetLastError());
        return 0;
    }
    g_pfnStart = (VelmorinStartFn)(void (*)(void))GetProcAddress(g_hLibrary, "StartVelmorin");
    g_pfnStop = (VelmorinStopFn)(void (*)(void))GetProcAddress(g_hLibrary, "StopVelmorin");
    if (g_pfnStart == NULL || g_pfnStop == NULL) {
        Say("no-entry-points %ld", (long)GetLastError());
        return 0;
    }
    return 1;
}

typedef LONG(WINAPI* QueryObjectFn)(HANDLE, int, PVOID, ULONG, PULONG);
static QueryObjectFn g_pfnQueryObject;

/* Whether the handle is of a kind the toolchain's thread library leaves
 * behind per load: its record of the host thread (a thread and an event) and
 * the semaphores of a condition variable once waited on. */
static int IsThreadLibraryKind(HANDLE hHandle) {
    union {
        UNICODE_STRING name;
        unsigned char bytes[512];
    } info;
    ULONG nLength = 0;
    if (g_pfnQueryObject == NULL || g_pfnQueryObject(hHandle, 2 /* type */, &info, sizeof info, &nLength) != 0)
        return 0;
    return wcsncmp(info.name.Buffer, L"Event", info.name.Length / 2) == 0 ||
           wcsncmp(info.name.Buffer, L"Thread", info.name.Length / 2) == 0 ||
           wcsncmp(info.name.Buffer, L"Semaphore", info.name.Length / 2) == 0;
}

/* The handles of this process: Wine counts none in GetProcessHandleCount, so
 * the handle values are tried in turn (Wine hands out the lowest free ones). */
static long CountHandles(int bOtherKindsOnly) {
    long nCount = 0;
    uintptr_t nValue;
    for (nValue = 4; nValue <= 4 * 16384; nValue += 4) {
        DWORD nFlags = 0;
        if (!GetHandleInformation((HANDLE)nValue, &nFlags)) continue;
        if (!bOtherKindsOnly || !IsThreadLibraryKind((HANDLE)nValue)) ++nCount;
    }
    return nCount;
}

static long PrivateBytes(void) {
    PROCESS_HEAP_ENTRY entry;
    HANDLE hHeap = GetProcessHeap();
    long nBytes = 0;
    entry.lpData = NULL;
    if (!HeapLock(hHeap)) return -1;
    while (HeapWalk(hHeap, &entry)) {
        if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) nBytes += (long)entry.cbData;
    }
    HeapUnlock(hHeap);
    return nBytes;
}

/* Milliseconds until the DLL is gone from the process (its last thread may
 * still be leaving its code on a loaded machine), or -1 after 5 s. */
static long WaitUntilUnloaded(const char* szPath) {
    const DWORD nStart = GetTickCount();
    while (GetModuleHandleA(szPath) != NULL) {
        if (GetTickCount() - nStart > 5000) return -1;
        Sleep(1);
    }
    return (long)(GetTickCount() - nStart);
}

static int StartStream(const char* szAddress, unsigned int nPort) {
    const int nResult = g_pfnStart(szAddress, nPort, 44100, 2, 16, 4410);
    Say("started %ld", (long)nResult);
    return nResult == 0;
}

int main(int argc, char** argv) {
    const char* szMode;
    unsigned int nPort;
    if (argc < 5) {
        fprintf(stderr, "usage: exit_host DLL IP PORT exit|free-exit|stop-free|cycles N\n");
        return 2;
    }
    nPort = (unsigned int)strtoul(argv[3], NULL, 10);
    szMode = argv[4];

    if (strcmp(szMode, "cycles") == 0) {
        const int nCycles = argc > 5 ? atoi(argv[5]) : 10;
        int nCycle;
        /* The system DLLs the library imports stay loaded, as in any real
         * host: Wine's own set-up of them is not the library's to count. */
        LoadLibraryA("ws2_32.dll");
        LoadLibraryA("winmm.dll");
        LoadLibraryA("user32.dll");
        g_pfnQueryObject =
            (QueryObjectFn)(void (*)(void))GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryObject");
        for (nCycle = 0; nCycle < nCycles; ++nCycle) {
            if (!Load(argv[1]) || !StartStream(argv[2], nPort)) return 1;
            Sleep(50);
            g_pfnStop();
            if (!FreeLibrary(g_hLibrary)) return 1;
            /* Gone from the process: no thread of it holds it loaded. */
            if (WaitUntilUnloaded(argv[1]) < 0) {
                Say("still-loaded %ld", (long)nCycle);
                return 1;
            }
            Say("handles %ld", CountHandles(0));
            Say("other-handles %ld", CountHandles(1));
            Say("heap %ld", PrivateBytes());
        }
        Say("done %ld", 0);
        return 0;
    }

    if (strcmp(szMode, "start") == 0) {
        if (!Load(argv[1])) return 1;
        StartStream(argv[2], nPort);
        g_pfnStop();
        FreeLibrary(g_hLibrary);
        return 0;
    }

    if (!Load(argv[1]) || !StartStream(argv[2], nPort)) return 1;
    Sleep(300); /* streaming for a while */
    if (strcmp(szMode, "stop-free") == 0) {
        LARGE_INTEGER nFrequency, nBefore, nAfter;
        g_pfnStop();
        QueryPerformanceFrequency(&nFrequency);
        QueryPerformanceCounter(&nBefore);
        FreeLibrary(g_hLibrary);
        QueryPerformanceCounter(&nAfter);
        Say("unload-us %ld", (long)((nAfter.QuadPart - nBefore.QuadPart) * 1000000 / nFrequency.QuadPart));
        Say("gone-after-ms %ld", WaitUntilUnloaded(argv[1]));
    } else if (strcmp(szMode, "free-exit") == 0) {
        /* A host error: the library stays loaded and streams until the exit. */
        FreeLibrary(g_hLibrary);
        Say("freed %ld", 0);
        Sleep(200);
    }
    Say("returning %ld", 0);
    return 0;
}
