/*
 * A worker thread polls the library's status every quarter second and reports at most once that
 * the target refuses connections. The destructor sets a flag under the lock, wakes the thread and
 * joins it.
 */
#include "ConnectWatch.h"

#include <chrono>

#include "JsonLine.h"

namespace {
constexpr auto kReadEvery = std::chrono::milliseconds(250);
}  // namespace

ConnectWatch::ConnectWatch(const VelmorinLibrary& library, StreamReport& report, std::string strTarget)
    : m_library(library), m_report(report), m_strTarget(std::move(strTarget)), m_thread([this] { Run(); }) {}

ConnectWatch::~ConnectWatch() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bDone = true;
    }
    m_cond.notify_all();
    m_thread.join();
}

void ConnectWatch::Run() {
    std::unique_lock<std::mutex> lock(m_lock);
    // The wait releases the lock but the body holds it, so the destructor waits for a report under
    // way. A timeout yields false and polls; m_bDone ends the loop.
    while (!m_cond.wait_for(lock, kReadEvery, [this] { return m_bDone; })) {
        VelmorinStatus status{};
        if (m_library.GetStatus(status) != 0 || status.state != VELMORIN_STATE_CONNECTING ||
            status.connect_failures == 0)
            continue;
        m_report.Say("the projector at " + m_strTarget + " refuses connections; still trying");
        m_report.Json(JsonLine("connecting")
                          .Text("address", m_strTarget)
                          .Number("refused", static_cast<long long>(status.connect_failures))
                          .Str());
        return;  // told once a start
    }
}
