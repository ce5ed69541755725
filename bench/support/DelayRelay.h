#pragma once
// A TCP relay on 127.0.0.1 that holds every byte for a delay before passing
// it on, both ways: a link with a round trip of twice the delay, and a delay
// that varies by up to the jitter either side (kept in order, as TCP delivers
// it). It stands in for a netem qdisc where the kernel has none. One
// connection at a time; a new one is served once the last one ended.
#include <atomic>
#include <cstdint>
#include <thread>

class DelayRelay {
public:
    DelayRelay() = default;
    ~DelayRelay() { Stop(); }
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    // Listens on an ephemeral port and relays to 127.0.0.1:nTargetPort; the
    // port, or 0 when it cannot listen.
    uint16_t Start(uint16_t nTargetPort, uint32_t nDelayMs, uint32_t nJitterMs);
    void Stop();

private:
    void Run();

    int m_nListenFd = -1;
    uint16_t m_nTargetPort = 0;
    uint32_t m_nDelayMs = 0;
    uint32_t m_nJitterMs = 0;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};
