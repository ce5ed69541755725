#pragma once
// The library's side of a connection to the projector emulator, byte by byte,
// on loopback.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/ProjectorWire.h"

namespace projector_test {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kWaitMs = 5000;  // for things that must happen
constexpr uint32_t kQuietMs = 250;  // for things that must not

class RawClient {
public:
    RawClient() = default;
    ~RawClient() { Drop(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connect(uint16_t nPort) { return ConnectResult(nPort) == 0; }
    // 0, or a negative system error number (minus the refused error for a port nobody listens on).
    int32_t ConnectResult(uint16_t nPort);

    // Sends all bytes within kWaitMs.
    bool Send(const Bytes& bytes);
    // Sends copies of the block as long as the connection takes them, until it
    // has taken nothing for nStuckMs; the bytes taken. Stops at kWaitMs (or a
    // failed send) with bStuck false.
    uint64_t SendUntilStuck(const Bytes& block, uint32_t nStuckMs, bool& bStuck);

    // Up to nBytes, fewer when the time runs out or the emulator closes. With
    // pArrivals, the time each byte arrived.
    Bytes Read(size_t nBytes, uint32_t nTimeoutMs = kWaitMs, std::vector<Clock::time_point>* pArrivals = nullptr);

    // True when the emulator ends the connection within the time.
    bool SeesClose(uint32_t nTimeoutMs = kWaitMs);
    bool Closed() const { return m_bClosed; }

    // An orderly end like the library's: the emulator reads everything sent,
    // then closes; a plain close with replies unread would reset the connection
    // and the system could drop bytes the emulator had not read yet.
    void Close();
    // An abrupt end: a reset, as a close with replies left unread makes.
    void Reset();

private:
    bool Wait(bool bRead, int32_t nTimeoutMs);
    void Drop();

    int m_nSock = -1;  // a non-blocking loopback socket
    bool m_bClosed = false;
};

}  // namespace projector_test
