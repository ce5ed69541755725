#pragma once
// A port on 127.0.0.1 that refuses connections: bound but not listening, and
// held for the fixture's life, so no other test can take it meanwhile.
#include <cstdint>

class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    uint16_t Port() const { return m_nPort; }

private:
    int m_nFd = -1;
    uint16_t m_nPort = 0;
};
