#pragma once
// A port on 127.0.0.1 that refuses connections: bound but not listening, and
// held for the fixture's life, so no other test can take it meanwhile. It can
// start listening later, as a projector that comes up late.
#include <cstdint>

class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    uint16_t Port() const { return m_nPort; }
    // From now on connects complete (the system accepts them into the queue).
    bool StartListening();
    // After StartListening: true when a connection waits in the queue (it is
    // never accepted), within the time limit.
    bool WaitForConnection(int nTimeoutMs);

private:
    int m_nFd = -1;
    uint16_t m_nPort = 0;
};
