#pragma once
// A loopback listener whose connections are all read and thrown away by one
// thread, counting the bytes of each. Every connection may be greeted first
// (a projector's version frame, so that a link sends the framed chunk form).
// One reading thread for all makes the receiving side the same for every
// sender that is compared.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class DrainingReader {
public:
    static constexpr size_t kMaxConnections = 4;

    explicit DrainingReader(std::string strGreeting = "");
    ~DrainingReader();
    DrainingReader(const DrainingReader&) = delete;
    DrainingReader& operator=(const DrainingReader&) = delete;

    uint16_t Port() const { return m_nPort; }
    // Bytes read from the connection accepted nConnection-th (from 0).
    uint64_t Bytes(size_t nConnection) const { return m_anBytes[nConnection].load(std::memory_order_acquire); }
    // Waits until the connection brought at least nBytes in all: false after nTimeoutMs.
    bool WaitForBytes(size_t nConnection, uint64_t nBytes, uint32_t nTimeoutMs) const;
    // Waits until this many connections were accepted.
    bool WaitForConnections(size_t nCount, uint32_t nTimeoutMs) const;

    // The SERVER_VER frame of a projector that takes the framed chunk form.
    static std::string VersionFrame();

private:
    void Drain();

    int m_nListenFd = -1;
    uint16_t m_nPort = 0;
    std::string m_strGreeting;
    std::atomic<bool> m_bEnding{false};
    std::atomic<size_t> m_nAccepted{0};
    std::atomic<uint64_t> m_anBytes[kMaxConnections] = {};
    std::thread m_thread;
};
