#include "platform/ThreadNotices.h"

#include <windows.h>

namespace platform {

namespace {

// The system makes a thread's message queue on its first message call; a
// look that takes nothing costs little once it is there. (No thread-local
// flag: the toolchain's thread-local storage would stay behind per load.)
void MakeOwnQueue() {
    MSG msg;
    PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
}

void FromMessage(const MSG& msg, ThreadNotice& notice) {
    notice.message = msg.message;
    notice.wParam = msg.wParam;
    notice.lParam = msg.lParam;
}

}  // namespace

static_assert(kQuitNotice == WM_QUIT, "the quit notice is the system's quit message");

ThreadId CurrentThreadId() {
    MakeOwnQueue();
    return GetCurrentThreadId();
}

bool PostThreadNotice(ThreadId threadId, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return PostThreadMessageA(threadId, message, wParam, lParam) != 0;
}

int GetThreadNotice(ThreadNotice& notice) {
    MSG msg{};
    const BOOL nResult = GetMessageA(&msg, nullptr, 0, 0);
    if (nResult == -1) {
        // No queue to read: reported like the quit notice, which ends the reader.
        notice = ThreadNotice{kQuitNotice, 0, 0};
        return 0;
    }
    FromMessage(msg, notice);
    return nResult == 0 ? 0 : 1;
}

bool PeekThreadNotice(ThreadNotice& notice, bool bRemove) {
    MSG msg{};
    const BOOL bFound = PeekMessageA(&msg, nullptr, 0, 0, bRemove ? PM_REMOVE : PM_NOREMOVE);
    if (!bFound) return false;
    FromMessage(msg, notice);
    return true;
}

}  // namespace platform
