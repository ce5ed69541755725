// The host's event handling kept alive while the transport waits: the
// calling thread's messages are taken and dispatched, all but the device
// notices (MM_WIM_*) and the quit message, which stay queued for their reader.
// A pump hook installed on the thread runs after that.
#include "platform/MessagePump.h"

#include <windows.h>
#include <mmsystem.h>

#include <utility>

#include "platform/ProcessExit.h"

namespace platform {

namespace {

// The hooks (installed by tests only) live in a system TLS slot taken at the
// first install, not in the toolchain's thread-local storage, which would
// stay behind per load of the DLL even where no hook is ever installed.
struct HookSlot {
    volatile LONG nIndex = static_cast<LONG>(TLS_OUT_OF_INDEXES);
    ~HookSlot() {
        if (nIndex != static_cast<LONG>(TLS_OUT_OF_INDEXES)) TlsFree(static_cast<DWORD>(nIndex));
    }
    DWORD Index() const { return static_cast<DWORD>(nIndex); }
    bool Taken() const { return Index() != TLS_OUT_OF_INDEXES; }
    void Take() {
        if (Taken()) return;
        const DWORD nNew = TlsAlloc();
        if (nNew == TLS_OUT_OF_INDEXES) return;
        if (InterlockedCompareExchange(&nIndex, static_cast<LONG>(nNew), static_cast<LONG>(TLS_OUT_OF_INDEXES)) !=
            static_cast<LONG>(TLS_OUT_OF_INDEXES))
            TlsFree(nNew);
    }
};
LibraryGlobal<HookSlot> g_hookSlot VELMORIN_PLATFORM_GLOBAL;

PumpHook* OwnHook() {
    HookSlot& slot = g_hookSlot.Get();
    return slot.Taken() ? static_cast<PumpHook*>(TlsGetValue(slot.Index())) : nullptr;
}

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

void SetThreadPumpHook(PumpHook hook) {
    HookSlot& slot = g_hookSlot.Get();
    if (!hook && !slot.Taken()) return;
    slot.Take();
    if (!slot.Taken()) return;
    delete OwnHook();
    TlsSetValue(slot.Index(), hook ? new PumpHook(std::move(hook)) : nullptr);
}

void RunThreadPumpHook(PumpKind kind) {
    if (kind == PumpKind::kAllMessages) {
        Dispatch(kAllButNotices);
    } else {
        Dispatch(kTimerAndPaint);
    }
    if (PumpHook* pHook = OwnHook()) (*pHook)(kind);
}

}  // namespace platform
