#include "support/ForkedSink.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os_support/LoopbackSockets.h"

namespace {

// The child's whole life: only system calls, no allocation (the parent may
// have had threads at the fork). Ends at the peer's close or at SIGTERM.
[[noreturn]] void ReadToEnd(int nListenFd, int nCountFd) {
    uint64_t nBytes = 0;
    const int nFd = accept(nListenFd, nullptr, nullptr);
    static char s_buffer[1 << 16];
    for (ssize_t nGot = 0; nFd >= 0 && (nGot = recv(nFd, s_buffer, sizeof s_buffer, 0)) > 0;) {
        nBytes += static_cast<uint64_t>(nGot);
    }
    (void)!write(nCountFd, &nBytes, sizeof nBytes);
    _exit(0);
}

}  // namespace

bool ForkedSink::Start() {
    Stop();
    uint16_t nPort = 0;
    const int nListenFd = loopback::ListenOnFreePort(1, nPort);
    int anPipe[2] = {-1, -1};
    if (nListenFd < 0 || pipe2(anPipe, O_CLOEXEC) != 0) {
        if (nListenFd >= 0) close(nListenFd);
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(anPipe[0]);
        // SIGTERM ends the read; the count is still written.
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigaction(SIGTERM, &action, nullptr);
        ReadToEnd(nListenFd, anPipe[1]);
    }
    close(nListenFd);
    close(anPipe[1]);
    if (pid < 0) {
        close(anPipe[0]);
        return false;
    }
    m_pid = pid;
    m_nCountFd = anPipe[0];
    m_nPort = nPort;
    return true;
}

uint64_t ForkedSink::Stop() {
    uint64_t nBytes = 0;
    if (m_pid > 0) {
        pollfd entry{m_nCountFd, POLLIN, 0};
        // The pipeline's end closes the connection first; if not, end the read.
        if (poll(&entry, 1, 3000) <= 0) {
            kill(m_pid, SIGTERM);
            poll(&entry, 1, 3000);
        }
        if (read(m_nCountFd, &nBytes, sizeof nBytes) != sizeof nBytes) nBytes = 0;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_nCountFd >= 0) close(m_nCountFd);
    m_pid = -1;
    m_nCountFd = -1;
    m_nPort = 0;
    return nBytes;
}
