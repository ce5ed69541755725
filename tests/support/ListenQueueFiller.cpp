#include "support/ListenQueueFiller.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

bool ListenQueueFiller::Fill(uint16_t nPort, int nConnections) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(nPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < nConnections; ++i) {
        const int nFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (nFd < 0) return false;
        m_vecFds.push_back(nFd);
        // Completes at once while the queue has room; otherwise stays pending.
        connect(nFd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    return true;
}

void ListenQueueFiller::Release() {
    for (int nFd : m_vecFds) close(nFd);
    m_vecFds.clear();
}
