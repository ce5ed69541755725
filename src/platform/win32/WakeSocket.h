#pragma once
// The socket behind a wake-up, made at its first use; INVALID_SOCKET for the
// invalid wake-up or when none could be made.
#include <winsock2.h>

#include "platform/Sockets.h"

namespace platform {

SOCKET WakeSocket(WakeHandle wake);

}  // namespace platform
