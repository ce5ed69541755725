#pragma once
// While a start connects (up to 10 s), tells what its connect meets, from the
// library's status: once the projector has refused (or let time out) an
// attempt. On a thread of its own, as the start holds the caller's; the
// caller writes nothing meanwhile.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "StreamReport.h"
#include "VelmorinLibrary.h"

class ConnectWatch {
public:
    ConnectWatch(const VelmorinLibrary& library, StreamReport& report, std::string strTarget);
    ~ConnectWatch();  // ends the watch and joins its thread
    ConnectWatch(const ConnectWatch&) = delete;
    ConnectWatch& operator=(const ConnectWatch&) = delete;

private:
    void Run();

    const VelmorinLibrary& m_library;
    StreamReport& m_report;
    std::string m_strTarget;
    std::mutex m_lock;
    std::condition_variable m_cond;
    bool m_bDone = false;
    std::thread m_thread;  // last: starts once the rest is there
};
