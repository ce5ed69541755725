#pragma once
// A set of threads that are started into it and joined together.
#include <cstddef>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class ThreadGroup {
public:
    ThreadGroup() = default;
    ~ThreadGroup();  // joins the threads still running
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Starts a thread running fnBody in the group; throws std::system_error
    // when the system refuses a thread.
    template <typename Body>
    void CreateThread(Body&& fnBody) {
        std::lock_guard<std::mutex> guard(m_threadsLock);
        m_vecThreads.emplace_back(std::forward<Body>(fnBody));
    }

    // Waits until every thread of the group has finished. Never called from
    // one of the group's own threads.
    void JoinAll();

    size_t Size();

private:
    std::mutex m_threadsLock;
    std::vector<std::thread> m_vecThreads;
};
