// The wake-up a socket wait watches: a UDP socket on 127.0.0.1 connected to
// itself. Signalled, it holds a datagram and select sees it readable until
// ClearWake has read them all. The socket (and the socket library it keeps
// started for its life) is made at the wake-up's first use, not when the
// handle is made: transports are made while the system loads the DLL, where
// Winsock must not be started.
#include <winsock2.h>

#include <mutex>
#include <new>

#include "platform/Sockets.h"
#include "platform/win32/WakeSocket.h"

namespace platform {

namespace {

struct LazyWake {
    std::once_flag made;
    SOCKET sock = INVALID_SOCKET;
};

LazyWake* Object(WakeHandle wake) { return reinterpret_cast<LazyWake*>(wake); }

bool ConnectToItself(SOCKET sock) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int nSize = sizeof address;
    u_long nNonBlocking = 1;
    return bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
           getsockname(sock, reinterpret_cast<sockaddr*>(&address), &nSize) == 0 &&
           connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
           ioctlsocket(sock, FIONBIO, &nNonBlocking) == 0;
}

}  // namespace

static_assert(sizeof(void*) <= sizeof(WakeHandle), "a pointer fits a wake-up handle");

WakeHandle CreateWake() {
    auto* pWake = new (std::nothrow) LazyWake;
    return pWake != nullptr ? reinterpret_cast<WakeHandle>(pWake) : kInvalidWake;
}

SOCKET WakeSocket(WakeHandle wake) {
    if (wake == kInvalidWake) return INVALID_SOCKET;
    LazyWake* pWake = Object(wake);
    std::call_once(pWake->made, [pWake] {
        const int nError = WSAGetLastError();
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
        const SOCKET sock = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (sock != INVALID_SOCKET) {
            SetHandleInformation(reinterpret_cast<HANDLE>(sock), HANDLE_FLAG_INHERIT, 0);
            if (ConnectToItself(sock)) {
                pWake->sock = sock;
                WSASetLastError(nError);
                return;
            }
            closesocket(sock);
        }
        WSACleanup();
        WSASetLastError(nError);
    });
    return pWake->sock;
}

void CloseWake(WakeHandle wake) {
    if (wake == kInvalidWake) return;
    LazyWake* pWake = Object(wake);
    if (pWake->sock != INVALID_SOCKET) {
        closesocket(pWake->sock);
        WSACleanup();
    }
    delete pWake;
}

void SignalWake(WakeHandle wake) {
    const SOCKET sock = WakeSocket(wake);
    if (sock == INVALID_SOCKET) return;
    const int nError = WSAGetLastError();
    const char chByte = 1;
    send(sock, &chByte, 1, 0);  // a full buffer is signalled already
    WSASetLastError(nError);
}

void ClearWake(WakeHandle wake) {
    const SOCKET sock = WakeSocket(wake);
    if (sock == INVALID_SOCKET) return;
    const int nError = WSAGetLastError();
    char buffer[16];
    while (recv(sock, buffer, sizeof buffer, 0) > 0) {
    }
    WSASetLastError(nError);
}

}  // namespace platform
