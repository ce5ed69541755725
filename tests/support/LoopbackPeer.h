#pragma once
// The far end of a transport connection in tests: a TCP listener on
// 127.0.0.1 with an ephemeral port, and the one connection it accepted.
#include <cstdint>
#include <initializer_list>
#include <string>

class LoopbackPeer {
public:
    LoopbackPeer();  // listening at once
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    uint16_t Port() const { return m_nPort; }
    bool IsListening() const { return m_nListenFd >= 0; }

    // Accepts the next connection as the peer connection (closing an earlier one).
    bool Accept(int nTimeoutMs = 5000);
    bool HasConnection() const { return m_nPeerFd >= 0; }
    int PeerFd() const { return m_nPeerFd; }

    // Exactly nBytes, or what came before the time limit or the close.
    std::string Read(size_t nBytes, int nTimeoutMs = 5000);
    // Whatever arrives within the wait (empty when nothing does).
    std::string ReadAvailable(int nWaitMs);
    // True when the other side closed the connection within the time limit
    // (bytes still arriving before the close are dropped).
    bool WaitForClose(int nTimeoutMs = 5000);

    bool Write(const std::string& strBytes);

    void Close();          // orderly close of the peer connection
    void Reset();          // abortive close: the other side sees a reset
    void CloseListener();  // later connects to the port are refused

private:
    int m_nListenFd = -1;
    int m_nPeerFd = -1;
    uint16_t m_nPort = 0;
};

// Bytes from numbers: Bytes({0x05, 0xAA}).
std::string Bytes(std::initializer_list<int> values);
