/*
 * Opens, binds and listens in one call; a failure at a later step closes the socket again.
 */
#include "os_support/LoopbackSockets.h"

namespace loopback {

int ListenOnFreePort(int nBacklog, uint16_t& nPort) {
    const int sock = OpenTcp();
    if (sock >= 0 && BindAnyPort(sock, nPort) && Listen(sock, nBacklog)) return sock;
    if (sock >= 0) Close(sock);
    nPort = 0;
    return -1;
}

}  // namespace loopback
