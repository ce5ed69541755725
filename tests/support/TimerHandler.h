#pragma once
// Plays the host's timer handler: runs a function each time the transport
// pumps the installing thread's messages while it waits, until destroyed.
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/MessagePump.h"

class TimerHandler {
public:
    explicit TimerHandler(std::function<void(platform::PumpKind)> fnHandler = {});
    ~TimerHandler();  // removes the hook from the installing thread
    TimerHandler(const TimerHandler&) = delete;
    TimerHandler& operator=(const TimerHandler&) = delete;

    int Calls() const { return m_nCalls; }
    std::vector<platform::PumpKind> Kinds();

private:
    std::function<void(platform::PumpKind)> m_fnHandler;
    std::atomic<int> m_nCalls{0};
    std::mutex m_kindsLock;
    std::vector<platform::PumpKind> m_vecKinds;
};
