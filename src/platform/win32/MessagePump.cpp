// The host's event handling kept alive while the transport waits: the
// calling thread's messages are taken and dispatched, all but the device
// notices (MM_WIM_*) and the quit message, which stay queued for their reader.
// A pump hook installed on the thread runs after that.
#include "platform/MessagePump.h"

#include <windows.h>
#include <mmsystem.h>

#include <utility>

namespace platform {

namespace {

thread_local PumpHook t_pumpHook;

// Enough for a burst of input; a message that keeps coming back (an unpainted
// window's WM_PAINT) cannot hold the wait up.
constexpr int kMaxMessagesPerPump = 256;

struct MessageRange {
    UINT nFirst;
    UINT nLast;
};

// Every message outside WM_QUIT and MM_WIM_OPEN .. MM_WIM_DATA.
constexpr MessageRange kAllButNotices[] = {
    {0, WM_QUIT - 1},
    {WM_QUIT + 1, MM_WIM_OPEN - 1},
    {MM_WIM_DATA + 1, 0xFFFFFFFFu},
};
constexpr MessageRange kTimerAndPaint[] = {
    {WM_TIMER, WM_TIMER},
    {WM_PAINT, WM_PAINT},
};
static_assert(MM_WIM_OPEN < MM_WIM_CLOSE && MM_WIM_CLOSE < MM_WIM_DATA, "the device notices are one range");

template <size_t nRanges>
void Dispatch(const MessageRange (&ranges)[nRanges]) {
    int nTaken = 0;
    MSG msg;
    for (const MessageRange& range : ranges) {
        while (nTaken < kMaxMessagesPerPump && PeekMessageA(&msg, nullptr, range.nFirst, range.nLast, PM_REMOVE)) {
            ++nTaken;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}

}  // namespace

void SetThreadPumpHook(PumpHook hook) { t_pumpHook = std::move(hook); }

void RunThreadPumpHook(PumpKind kind) {
    if (kind == PumpKind::kAllMessages) {
        Dispatch(kAllButNotices);
    } else {
        Dispatch(kTimerAndPaint);
    }
    if (t_pumpHook) t_pumpHook(kind);
}

}  // namespace platform
