#pragma once
// A connected stream socket pair whose reading end holds the given bytes
// followed by the peer's orderly close: what a projector leaves that sent them
// and hung up. Inputs beyond what the pair buffers (at least kMinBytes, at
// most kMaxBytes) are cut.
#include <cstddef>
#include <cstdint>

#include "platform/Sockets.h"

class SocketPairFeed {
public:
    static constexpr size_t kMinBytes = 64 * 1024;
    static constexpr size_t kMaxBytes = 160 * 1024;

    SocketPairFeed(const uint8_t* pData, size_t nSize);
    ~SocketPairFeed();
    SocketPairFeed(const SocketPairFeed&) = delete;
    SocketPairFeed& operator=(const SocketPairFeed&) = delete;

    // The reading end, handed over: whoever takes it closes it.
    platform::Socket TakeReadEnd();

private:
    platform::Socket m_sockRead;
    platform::Socket m_sockWrite;
};
