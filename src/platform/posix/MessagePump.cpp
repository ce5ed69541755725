/*
 * Keeps one hook per thread and calls it with the pump kind, doing nothing where none is set.
 */
#include "platform/MessagePump.h"

#include <utility>

namespace platform {

namespace {
thread_local PumpHook t_pumpHook;
}

void SetThreadPumpHook(PumpHook hook) { t_pumpHook = std::move(hook); }

void RunThreadPumpHook(PumpKind kind) {
    if (t_pumpHook) t_pumpHook(kind);
}

}  // namespace platform
