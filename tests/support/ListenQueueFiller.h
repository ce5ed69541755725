#pragma once
// Holds the accept queue of a listener on 127.0.0.1 full with idle
// connections, so that a further connect to it is held up: the system drops
// its SYN while the queue is full and the connecting side sends it again
// after about a second. Closing the idle connections lets it through.
#include <cstdint>
#include <vector>

class ListenQueueFiller {
public:
    ListenQueueFiller() = default;
    ~ListenQueueFiller() { Release(); }
    ListenQueueFiller(const ListenQueueFiller&) = delete;
    ListenQueueFiller& operator=(const ListenQueueFiller&) = delete;

    // Opens nConnections connections to the port without waiting for them;
    // false when a socket cannot be made.
    bool Fill(uint16_t nPort, int nConnections);
    // Closes them all.
    void Release();

private:
    std::vector<int> m_vecFds;
};
