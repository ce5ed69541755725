/* CPU of Velmorin.dll streaming the loopback: a C host that loads the DLL,
 * starts a 48000 Hz 16-bit stereo stream with buffers of MS milliseconds,
 * lets it settle, then measures its own process's CPU time over a window.
 *   loopback_cpu_dll DLL IP PORT MS WARMUP_S WINDOW_S
 * Prints "cpu_ms=<user+kernel> window_ms=<wall>". VELMORIN_CAPTURE_DEVICE
 * chooses the loopback. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

typedef int(__cdecl* StartFn)(const char*, unsigned int, int, int, int, int);
typedef int(__cdecl* StopFn)(void);

static ULONGLONG CpuMs(void) {
    FILETIME creation, exitTime, kernel, user;
    ULARGE_INTEGER k, u;
    GetProcessTimes(GetCurrentProcess(), &creation, &exitTime, &kernel, &user);
    k.LowPart = kernel.dwLowDateTime;
    k.HighPart = kernel.dwHighDateTime;
    u.LowPart = user.dwLowDateTime;
    u.HighPart = user.dwHighDateTime;
    return (k.QuadPart + u.QuadPart) / 10000u;
}

int main(int argc, char** argv) {
    HMODULE hDll;
    StartFn pStart;
    StopFn pStop;
    int nMs, nResult;
    ULONGLONG nCpu0, nWall0;
    if (argc != 7) {
        fprintf(stderr, "usage: loopback_cpu_dll DLL IP PORT MS WARMUP_S WINDOW_S\n");
        return 2;
    }
    hDll = LoadLibraryA(argv[1]);
    if (hDll == NULL) return fprintf(stderr, "cannot load %s\n", argv[1]), 1;
    pStart = (StartFn)(void (*)(void))GetProcAddress(hDll, "StartVelmorin");
    pStop = (StopFn)(void (*)(void))GetProcAddress(hDll, "StopVelmorin");
    if (pStart == NULL || pStop == NULL) return 1;
    nMs = atoi(argv[4]);
    nResult = pStart(argv[2], (unsigned int)atoi(argv[3]), 48000, 2, 16, 48000 * 4 * nMs / 1000);
    if (nResult != 0) return fprintf(stderr, "StartVelmorin: %d\n", nResult), 1;
    Sleep((DWORD)(atof(argv[5]) * 1000));
    nCpu0 = CpuMs();
    nWall0 = GetTickCount64();
    Sleep((DWORD)(atof(argv[6]) * 1000));
    printf("cpu_ms=%llu window_ms=%llu\n", CpuMs() - nCpu0, GetTickCount64() - nWall0);
    pStop();
    FreeLibrary(hDll);
    return 0;
}
