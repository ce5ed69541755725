#pragma once
// A short-lived thread that ends one connection after its receive thread has
// ended by itself. It tells when its body has returned, so that it can be
// joined without waiting on a thread that may still be closing.
#include <atomic>
#include <thread>
#include <type_traits>
#include <utility>

class CloseThread {
public:
    // Starts fnBody at once; throws std::system_error when the system refuses a thread.
    template <typename Body, typename = std::enable_if_t<!std::is_same_v<std::decay_t<Body>, CloseThread>>>
    explicit CloseThread(Body&& fnBody)
        : m_thread([this, fnBody = std::forward<Body>(fnBody)]() mutable {
              fnBody();
              m_bFinished.store(true);
          }) {}
    ~CloseThread() { Join(); }
    CloseThread(const CloseThread&) = delete;
    CloseThread& operator=(const CloseThread&) = delete;

    // True once the body has returned; a join then ends at once.
    bool IsFinished() const { return m_bFinished.load(); }
    void Join() {
        if (m_thread.joinable()) m_thread.join();
    }

private:
    std::atomic<bool> m_bFinished{false};
    std::thread m_thread;
};
