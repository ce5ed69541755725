// Velmorin.dll's entry routine. It runs before the runtime destroys the DLL's
// static objects, so at a process exit (a non-null lpReserved at the detach:
// every other thread is dead by now) they see ProcessIsExiting() and leave
// everything to the system. At a FreeLibrary the detach is an ordinary unload.
#include <windows.h>

#include "platform/win32/ProcessExitMark.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD dwReason, LPVOID lpReserved) {
    if (dwReason == DLL_PROCESS_DETACH && lpReserved != nullptr) platform::MarkProcessExiting();
    return TRUE;
}
