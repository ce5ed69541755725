/*
 * Connects to a Unix socket until its queue is full, holding the connections until Release, even
 * if Fill fails.
 */
#include "support/UnixQueueFiller.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool UnixQueueFiller::Fill(const std::string& strPath) {
    sockaddr_un address{};
    // Room is needed for the terminating zero copied below.
    if (strPath.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, strPath.c_str(), strPath.size() + 1);
    for (int i = 0; i < 4096; ++i) {
        const int nFd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (nFd < 0) return false;
        if (connect(nFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            m_vecFds.push_back(nFd);
            continue;
        }
        const int nError = errno;
        close(nFd);
        // On Linux a non-blocking connect gives EAGAIN when the listener's backlog is full; other
        // errors mean failure.
        return nError == EAGAIN;
    }
    return false;
}

void UnixQueueFiller::Release() {
    for (int nFd : m_vecFds) close(nFd);
    m_vecFds.clear();
}
