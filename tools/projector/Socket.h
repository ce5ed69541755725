#pragma once
// An owned IPv4 TCP socket for the emulator: listen, accept, non-blocking
// receive/send and a readiness wait. The only file of the emulator that talks
// to the operating system's socket interface. It stays apart from the tests'
// loopback sockets (os_support/LoopbackSockets.h) because it serves an address
// the emulator's user gives, not only 127.0.0.1.
#include <cstddef>
#include <cstdint>
#include <string>

namespace projector {

// Receive/Send result when nothing can be moved right now (non-blocking socket).
constexpr int64_t kWouldBlock = -1000000;

class Socket {
public:
    Socket() = default;
    explicit Socket(int nFd) : m_nFd(nFd) {}
    ~Socket() { Close(); }
    Socket(Socket&& other) noexcept : m_nFd(other.m_nFd) { other.m_nFd = -1; }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool IsOpen() const { return m_nFd >= 0; }
    int Number() const { return m_nFd; }
    void Close();

    // A listening, non-blocking socket on a dotted-decimal IPv4 address; port 0
    // picks a free one. 0, or a negative system error number (-EINVAL for an
    // address that is not dotted-decimal IPv4).
    static int32_t Listen(const std::string& strAddress, uint16_t nPort, Socket& listener);

    // The port this socket is bound to, 0 if unknown.
    uint16_t LocalPort() const;
    // Takes one waiting connection (non-blocking): an open socket, or a closed
    // one when none waits (nError then kWouldBlock or a negative error number).
    Socket Accept(std::string& strPeer, int64_t& nError);

    // Sends the end of the stream; receiving goes on. 0 or a negative system error number.
    int32_t ShutdownSend();
    int32_t SetNonBlocking();
    int32_t SetNoDelay();

    // Byte count (> 0), 0 when the peer closed, kWouldBlock, or a negative system error number.
    int64_t Receive(uint8_t* pBuffer, size_t nBytes);
    // Byte count (>= 0), kWouldBlock, or a negative system error number. Never raises SIGPIPE.
    int64_t Send(const uint8_t* pBytes, size_t nBytes);

    struct PollItem {
        const Socket* pSocket = nullptr;
        bool bWantRead = false;
        bool bWantWrite = false;
        bool bWantHangUp = false;  // without reading: whether the peer has closed its side
        bool bReadable = false;    // also set on hang-up and errors: the next Receive tells which
        bool bWritable = false;
        bool bHungUp = false;  // for bWantHangUp: the peer closed its side, or the connection broke
    };
    // Waits up to nTimeoutMs for any wanted readiness. The number of ready items,
    // 0 on time-out, or a negative system error number (an interrupted wait counts as 0).
    static int32_t Poll(PollItem* pItems, size_t nItems, int32_t nTimeoutMs);

private:
    int m_nFd = -1;
};

// Text for a negative system error number as returned above.
std::string SocketErrorText(int64_t nError);

}  // namespace projector
