#include "support/RefusingPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

RefusingPort::RefusingPort() {
    m_nFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nSize = sizeof address;
    if (m_nFd >= 0 && bind(m_nFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(m_nFd, reinterpret_cast<sockaddr*>(&address), &nSize) == 0) {
        m_nPort = ntohs(address.sin_port);
    }
}

RefusingPort::~RefusingPort() {
    if (m_nFd >= 0) close(m_nFd);
}

bool RefusingPort::StartListening() { return m_nFd >= 0 && listen(m_nFd, 8) == 0; }
