#include "platform/posix/PulseConnection.h"

#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Clock.h"

namespace platform {

namespace {

// The local socket a connect goes to: PULSE_SERVER's unix: path, else the
// user's default one. Empty where the server is named otherwise.
std::string ServerSocketPath() {
    const char* szServer = std::getenv("PULSE_SERVER");
    if (szServer != nullptr && *szServer != '\0') {
        const std::string strServer = szServer;
        if (strServer.compare(0, 5, "unix:") == 0) return strServer.substr(5);
        return strServer[0] == '/' ? strServer : "";
    }
    const char* szRuntime = std::getenv("XDG_RUNTIME_DIR");
    return szRuntime != nullptr && *szRuntime != '\0' ? std::string(szRuntime) + "/pulse/native" : "";
}

// Whether a server listens on the socket: a connect to it is taken, or
// held for a moment because its listen queue is full (EAGAIN). A connect of
// libpulse that failed then is worth another try; a socket nobody listens on
// (refused, or no such file) is not.
bool ServerListens() {
    const std::string strPath = ServerSocketPath();
    sockaddr_un address{};
    if (strPath.empty() || strPath.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, strPath.c_str(), strPath.size() + 1);
    const int nFd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (nFd < 0) return false;
    const bool bListens =
        connect(nFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || errno == EAGAIN;
    close(nFd);
    return bListens;
}

}  // namespace

PulseConnection::~PulseConnection() { Disconnect(); }

bool PulseConnection::Connect(const char* szClientName, uint32_t nTimeoutMs) {
    // A server whose listen queue is full (many clients at once) refuses a
    // connect for a moment only: asked again, while it listens, until the
    // time is up.
    const uint32_t nStart = GetTickCount();
    for (uint32_t nTry = 0;; ++nTry) {
        const uint32_t nElapsed = MsSince(nStart);
        if (nElapsed >= nTimeoutMs) return false;
        if (ConnectOnce(szClientName, nTimeoutMs - nElapsed)) return true;
        if (MsSince(nStart) >= nTimeoutMs || !ServerListens()) return false;
        // Spread out, so that the clients that were refused together do not come back together.
        Sleep(5 + (static_cast<uint32_t>(getpid()) + nTry * 7) % 20);
    }
}

bool PulseConnection::ConnectOnce(const char* szClientName, uint32_t nTimeoutMs) {
    Disconnect();
    m_pMainloop = pa_mainloop_new();
    if (m_pMainloop == nullptr) return false;
    m_pContext = pa_context_new(pa_mainloop_get_api(m_pMainloop), szClientName);
    if (m_pContext == nullptr || pa_context_connect(m_pContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        Disconnect();
        return false;
    }
    const bool bReady = RunUntil([this] { return pa_context_get_state(m_pContext) == PA_CONTEXT_READY; }, nTimeoutMs);
    if (!bReady) Disconnect();
    return bReady;
}

void PulseConnection::Disconnect() {
    // The context works on the main loop's interface, so it goes before the loop.
    if (m_pContext != nullptr) {
        pa_context_disconnect(m_pContext);
        pa_context_unref(m_pContext);
        m_pContext = nullptr;
    }
    if (m_pMainloop != nullptr) {
        pa_mainloop_free(m_pMainloop);
        m_pMainloop = nullptr;
    }
}

bool PulseConnection::Iterate(uint32_t nTimeoutMs) {
    if (m_pMainloop == nullptr) return false;
    // The three steps replace pa_mainloop_iterate, which can block or not block but takes no time
    // limit. The limit here is in microseconds.
    if (pa_mainloop_prepare(m_pMainloop, static_cast<int>(nTimeoutMs) * 1000) < 0) return false;
    if (pa_mainloop_poll(m_pMainloop) < 0) return false;
    return pa_mainloop_dispatch(m_pMainloop) >= 0;
}

bool PulseConnection::DispatchReady() {
    if (m_pMainloop == nullptr) return false;
    // Each pass takes one batch; a backlog takes a few passes, a bounded number.
    constexpr int kMaxPasses = 16;
    for (int nPass = 0; nPass < kMaxPasses; ++nPass) {
        const int nDispatched = pa_mainloop_iterate(m_pMainloop, 0, nullptr);
        if (nDispatched < 0) return false;
        if (nDispatched == 0) break;
    }
    return true;
}

bool PulseConnection::RunUntil(const std::function<bool()>& fnDone, uint32_t nTimeoutMs) {
    const uint32_t nStart = GetTickCount();
    for (;;) {
        // Checked first, so a condition already met gives true even with no time left or a failed
        // context.
        if (fnDone()) return true;
        if (m_pContext == nullptr || !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_pContext))) return false;
        const uint32_t nElapsed = MsSince(nStart);
        if (nElapsed >= nTimeoutMs) return false;
        // Each pass gets only the time left: 300 ms into a limit of 2000 it waits at most 1700, so
        // unrelated events do not prolong the wait.
        if (!Iterate(nTimeoutMs - nElapsed)) return false;
    }
}

bool PulseConnection::IsReady() const {
    return m_pContext != nullptr && pa_context_get_state(m_pContext) == PA_CONTEXT_READY;
}

std::string PulseConnection::ServerName() const {
    const char* szServer = m_pContext != nullptr ? pa_context_get_server(m_pContext) : nullptr;
    return szServer != nullptr ? szServer : "";
}

void PulseConnection::Wake() {
    if (m_pMainloop != nullptr) pa_mainloop_wakeup(m_pMainloop);
}

}  // namespace platform
