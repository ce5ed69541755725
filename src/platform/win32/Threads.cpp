#include "platform/Threads.h"

#include "platform/ProcessExit.h"
#include "platform/ResourceFaults.h"

#include <windows.h>

#include <mutex>
#include <unordered_map>

namespace platform {

namespace {

// Running workers by id, each with a handle of its own. A worker holds a
// reference to the DLL until it has left its code, so no unload destroys the
// table while a worker still uses it.
struct WorkerTable {
    std::mutex lock;
    std::unordered_map<ThreadId, HANDLE> handles;
};

LibraryGlobal<WorkerTable> g_workers VELMORIN_PLATFORM_GLOBAL;

WorkerTable& Workers() { return g_workers.Get(); }

void ForgetWorker(ThreadId threadId) {
    WorkerTable& table = Workers();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.handles.find(threadId);
    if (it == table.handles.end()) return;
    CloseHandle(it->second);
    table.handles.erase(it);
}

struct WorkerStart {
    ThreadRoutine pRoutine;
    void* pArg;
    HANDLE hReady;    // set once the thread has its message queue
    HMODULE hModule;  // a reference to the module holding this code, or null
};

DWORD WINAPI WorkerMain(void* pParameter) {
    const WorkerStart start = *static_cast<WorkerStart*>(pParameter);
    // Posts to a thread fail until it has a queue (error 1444): make it first.
    MSG msg;
    PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    SetEvent(start.hReady);
    start.pRoutine(start.pArg);
    ForgetWorker(GetCurrentThreadId());
    // The module stays loaded until this thread has left its code, even when
    // the host unloads it meanwhile.
    if (start.hModule != nullptr) FreeLibraryAndExitThread(start.hModule, 0);
    return 0;
}

}  // namespace

bool CreateWorkerThread(ThreadRoutine pRoutine, void* pArg, bool bTimeCritical, ThreadId* pThreadId) {
    if (ResourceRequestFails(ResourceKind::kWorkerThread)) return false;
    WorkerStart start{pRoutine, pArg, CreateEventA(nullptr, TRUE, FALSE, nullptr), nullptr};
    if (start.hReady == nullptr) return false;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&WorkerMain),
                            &start.hModule)) {
        start.hModule = nullptr;
    }
    DWORD threadId = 0;
    const HANDLE hThread = CreateThread(nullptr, 0, &WorkerMain, &start, CREATE_SUSPENDED, &threadId);
    if (hThread == nullptr) {
        if (start.hModule != nullptr) FreeLibrary(start.hModule);
        CloseHandle(start.hReady);
        return false;
    }
    {
        WorkerTable& table = Workers();
        std::lock_guard<std::mutex> guard(table.lock);
        table.handles[threadId] = hThread;
    }
    // Refused without the privilege: normal priority stays, as intended.
    if (bTimeCritical) SetThreadPriority(hThread, THREAD_PRIORITY_TIME_CRITICAL);
    ResumeThread(hThread);
    WaitForSingleObject(start.hReady, INFINITE);
    CloseHandle(start.hReady);
    if (pThreadId) *pThreadId = threadId;
    return true;
}

bool WaitForWorkerThread(ThreadId threadId, uint32_t nTimeoutMs) {
    if (threadId == GetCurrentThreadId()) return false;
    HANDLE hOwn = nullptr;
    {
        WorkerTable& table = Workers();
        std::lock_guard<std::mutex> guard(table.lock);
        auto it = table.handles.find(threadId);
        if (it == table.handles.end()) return true;
        if (!DuplicateHandle(GetCurrentProcess(), it->second, GetCurrentProcess(), &hOwn, SYNCHRONIZE, FALSE, 0)) {
            return false;
        }
    }
    const bool bEnded = WaitForSingleObject(hOwn, nTimeoutMs) == WAIT_OBJECT_0;
    CloseHandle(hOwn);
    return bEnded;
}

}  // namespace platform
