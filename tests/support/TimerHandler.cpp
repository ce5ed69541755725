/*
 * Installs a pump hook that records each call and then runs the given function. The hook holds
 * this object's address, so the object must be destroyed on the thread that created it.
 */
#include "support/TimerHandler.h"

#include <utility>

TimerHandler::TimerHandler(std::function<void(platform::PumpKind)> fnHandler) : m_fnHandler(std::move(fnHandler)) {
    platform::SetThreadPumpHook([this](platform::PumpKind kind) {
        {
            // Released before the function runs, which may therefore call Kinds.
            std::lock_guard<std::mutex> guard(m_kindsLock);
            m_vecKinds.push_back(kind);
        }
        ++m_nCalls;
        if (m_fnHandler) m_fnHandler(kind);
    });
}

TimerHandler::~TimerHandler() { platform::SetThreadPumpHook({}); }

std::vector<platform::PumpKind> TimerHandler::Kinds() {
    std::lock_guard<std::mutex> guard(m_kindsLock);
    return m_vecKinds;
}
