#pragma once
// The options of a socket the layer set up, read back from the system.
#include <cstdint>

#include "platform/Sockets.h"

struct SocketOptions {
    bool bNoDelay = false;
    bool bOobInline = false;
    int32_t nSendLimitMs = -1;
    int32_t nRecvLimitMs = -1;
};

SocketOptions ReadSocketOptions(platform::Socket sock);

// Whether calls on the socket return instead of waiting. Windows cannot be
// asked: there a receive tells, so the socket must have nothing to read, and
// a blocking one waits out its receive time limit.
bool IsNonBlocking(platform::Socket sock);
