#include "support/ListenQueueFiller.h"

#include "os_support/LoopbackSockets.h"

bool ListenQueueFiller::Fill(uint16_t nPort, int nConnections) {
    for (int i = 0; i < nConnections; ++i) {
        // Completes at once while the queue has room; otherwise stays pending.
        const int nFd = loopback::StartConnect(nPort);
        if (nFd < 0) return false;
        m_vecFds.push_back(nFd);
    }
    return true;
}

void ListenQueueFiller::Release() {
    for (int nFd : m_vecFds) loopback::Close(nFd);
    m_vecFds.clear();
}
