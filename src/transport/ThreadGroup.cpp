/*
 * Joins threads after swapping the list out under the lock, so Size and CreateThread stay usable
 * meanwhile and a repeated JoinAll finds nothing.
 */
#include "transport/ThreadGroup.h"

ThreadGroup::~ThreadGroup() { JoinAll(); }

void ThreadGroup::JoinAll() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(m_threadsLock);
        threads.swap(m_vecThreads);
    }
    for (std::thread& thread : threads) {
        if (thread.joinable()) thread.join();
    }
}

size_t ThreadGroup::Size() {
    std::lock_guard<std::mutex> guard(m_threadsLock);
    return m_vecThreads.size();
}
