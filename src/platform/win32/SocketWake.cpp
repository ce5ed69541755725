// The wake-up a socket wait watches: a UDP socket on 127.0.0.1 connected to
// itself. Signalled, it holds a datagram and select sees it readable until
// ClearWake has read them all. It keeps the socket library started for its
// life, since a transport makes it before it starts the library.
#include "platform/Sockets.h"

#include <winsock2.h>

namespace platform {

namespace {

SOCKET Native(WakeHandle wake) { return static_cast<SOCKET>(wake); }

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

static_assert(sizeof(SOCKET) == sizeof(WakeHandle), "a Winsock socket fits a wake-up handle");
static_assert(static_cast<WakeHandle>(INVALID_SOCKET) == kInvalidWake, "INVALID_SOCKET is the invalid wake-up");

WakeHandle CreateWake() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return kInvalidWake;
    const SOCKET sock = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (sock != INVALID_SOCKET) {
        SetHandleInformation(reinterpret_cast<HANDLE>(sock), HANDLE_FLAG_INHERIT, 0);
        if (ConnectToItself(sock)) return static_cast<WakeHandle>(sock);
        closesocket(sock);
    }
    WSACleanup();
    return kInvalidWake;
}

void CloseWake(WakeHandle wake) {
    if (wake == kInvalidWake) return;
    closesocket(Native(wake));
    WSACleanup();
}

void SignalWake(WakeHandle wake) {
    if (wake == kInvalidWake) return;
    const int nError = WSAGetLastError();
    const char chByte = 1;
    send(Native(wake), &chByte, 1, 0);  // a full buffer is signalled already
    WSASetLastError(nError);
}

void ClearWake(WakeHandle wake) {
    if (wake == kInvalidWake) return;
    const int nError = WSAGetLastError();
    char buffer[16];
    while (recv(Native(wake), buffer, sizeof buffer, 0) > 0) {
    }
    WSASetLastError(nError);
}

}  // namespace platform
