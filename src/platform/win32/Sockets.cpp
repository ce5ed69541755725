// TCP client sockets on Winsock 2. Waits use select (with the except set,
// where refused connects show). A send that must not wait turns a blocking
// socket non-blocking for the one call (a blocking send could wait for room
// past what select promised); a receive that must not wait reads only what
// select says is there.
#include "platform/Sockets.h"

#include "platform/ProcessExit.h"
#include "platform/win32/WakeSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace platform {

static_assert(sizeof(SOCKET) == sizeof(Socket), "a Winsock socket fits our socket number");
static_assert(static_cast<Socket>(INVALID_SOCKET) == kInvalidSocket, "INVALID_SOCKET is our invalid socket");
static_assert(kMsgOob == MSG_OOB && kMsgPeek == MSG_PEEK && kMsgDontRoute == MSG_DONTROUTE,
              "our send and receive flags are Winsock's");

namespace {

SOCKET Native(Socket sock) { return static_cast<SOCKET>(sock); }

// What Winsock cannot be asked: which sockets SetNonBlocking turned
// non-blocking, and which have a connection attempt under way (a socket whose
// connect never started is never writable, and would look pending forever).
// The lock also keeps one no-wait call's mode switch apart from another's.
struct SocketTable {
    std::mutex lock;
    std::unordered_set<Socket> nonBlocking;
    std::unordered_set<Socket> connecting;
    // Bytes a receive found waiting and not yet taken: receives up to that
    // many return at once without asking the system again.
    std::unordered_map<Socket, uint32_t> waiting;
};

// Sockets may close while the library's other globals are destroyed.
LibraryGlobal<SocketTable> g_socketTable VELMORIN_PLATFORM_GLOBAL;

SocketTable& Table() { return g_socketTable.Get(); }

bool SetMode(Socket sock, bool bNonBlocking) {
    u_long nOn = bNonBlocking ? 1 : 0;
    return ioctlsocket(Native(sock), FIONBIO, &nOn) == 0;
}

// Runs a send or receive that must not wait: on a blocking socket with the
// socket non-blocking for the call. The call's error survives the switch back.
template <typename Call>
int32_t WithoutWaiting(Socket sock, Call call) {
    SocketTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    if (table.nonBlocking.count(sock) != 0) return call();
    if (!SetMode(sock, true)) return -1;
    const int32_t nResult = call();
    const int nError = WSAGetLastError();
    SetMode(sock, false);
    WSASetLastError(nResult < 0 ? nError : 0);
    return nResult;
}

bool IsNonBlockingSocket(Socket sock) {
    SocketTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    return table.nonBlocking.count(sock) != 0;
}

int32_t SetBoolOption(Socket sock, int nLevel, int nOption, bool bOn) {
    const BOOL bValue = bOn ? TRUE : FALSE;
    return setsockopt(Native(sock), nLevel, nOption, reinterpret_cast<const char*>(&bValue), sizeof bValue) == 0 ? 0
                                                                                                                 : -1;
}

int32_t SetTimeOption(Socket sock, int nOption, int32_t nMilliseconds) {
    const DWORD nLimit = nMilliseconds > 0 ? static_cast<DWORD>(nMilliseconds) : 0;
    return setsockopt(Native(sock), SOL_SOCKET, nOption, reinterpret_cast<const char*>(&nLimit), sizeof nLimit) == 0
               ? 0
               : -1;
}

int32_t GetTimeOption(Socket sock, int nOption) {
    DWORD nLimit = 0;
    int nSize = sizeof nLimit;
    if (getsockopt(Native(sock), SOL_SOCKET, nOption, reinterpret_cast<char*>(&nLimit), &nSize) != 0) return -1;
    return nLimit > static_cast<DWORD>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(nLimit);
}

// Dotted decimal as inet_addr reads it; its failure value is also the
// broadcast address, which is told apart by its text.
bool ParseAddress(const char* szAddress, in_addr& address) {
    if (szAddress == nullptr) return false;
    address.s_addr = inet_addr(szAddress);
    return address.s_addr != INADDR_NONE || std::strcmp(szAddress, "255.255.255.255") == 0;
}

timeval Limit(int32_t nTimeoutMs) {
    const int32_t nMs = nTimeoutMs < 0 ? 0 : nTimeoutMs;
    timeval limit{};
    limit.tv_sec = nMs / 1000;
    limit.tv_usec = (nMs % 1000) * 1000;
    return limit;
}

// A writable candidate has connected only when no error is pending on it;
// one in the except set was refused or failed.
ConnectState CheckFinishedConnect(Socket sock, bool bWritable, bool bFailed) {
    if (bFailed) return ConnectState::kFailed;
    if (!bWritable) return ConnectState::kPending;
    int nError = 0;
    int nSize = sizeof nError;
    if (getsockopt(Native(sock), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&nError), &nSize) != 0 || nError != 0) {
        return ConnectState::kFailed;
    }
    return ConnectState::kConnected;
}

}  // namespace

void StartSocketLibrary() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
}

void StopSocketLibrary() { WSACleanup(); }

int GetLastSocketError() { return WSAGetLastError(); }

void SetInvalidArgumentError() { WSASetLastError(WSAEINVAL); }

void ClearLastSocketError() { WSASetLastError(0); }

Socket CreateTcpSocket() {
    const SOCKET sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (sock == INVALID_SOCKET) return kInvalidSocket;
    // Not handed to child processes, like SOCK_CLOEXEC on POSIX.
    SetHandleInformation(reinterpret_cast<HANDLE>(sock), HANDLE_FLAG_INHERIT, 0);
    return static_cast<Socket>(sock);
}

int32_t CloseSocket(Socket sock) {
    {
        SocketTable& table = Table();
        std::lock_guard<std::mutex> guard(table.lock);
        table.nonBlocking.erase(sock);
        table.connecting.erase(sock);
        table.waiting.erase(sock);
    }
    return closesocket(Native(sock)) == 0 ? 0 : -1;
}

int32_t SetOobInline(Socket sock, bool bOn) { return SetBoolOption(sock, SOL_SOCKET, SO_OOBINLINE, bOn); }

int32_t SetNoDelay(Socket sock, bool bOn) { return SetBoolOption(sock, IPPROTO_TCP, TCP_NODELAY, bOn); }

int32_t SetSendTimeout(Socket sock, int32_t nMilliseconds) { return SetTimeOption(sock, SO_SNDTIMEO, nMilliseconds); }

int32_t SetRecvTimeout(Socket sock, int32_t nMilliseconds) { return SetTimeOption(sock, SO_RCVTIMEO, nMilliseconds); }

int32_t SetNonBlocking(Socket sock, bool bOn) {
    SocketTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    if (!SetMode(sock, bOn)) return -1;
    if (bOn) {
        table.nonBlocking.insert(sock);
    } else {
        table.nonBlocking.erase(sock);
    }
    return 0;
}

int32_t StartConnect(Socket sock, const char* szAddress, uint16_t nPort) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(nPort);
    if (!ParseAddress(szAddress, peer.sin_addr)) {
        WSASetLastError(WSAEINVAL);
        return -1;
    }
    const int32_t nResult = connect(Native(sock), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 ? 0 : -1;
    if (nResult == 0 || WSAGetLastError() == WSAEWOULDBLOCK) {
        const int nError = WSAGetLastError();
        SocketTable& table = Table();
        std::lock_guard<std::mutex> guard(table.lock);
        table.connecting.insert(sock);
        WSASetLastError(nError);
    }
    return nResult;
}

namespace {

bool IsConnecting(Socket sock) {
    SocketTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    return table.connecting.count(sock) != 0;
}

}  // namespace

int32_t WaitForConnects(const Socket* pSockets, ConnectState* pStates, uint32_t nCount, int32_t nTimeoutMs,
                        WakeHandle wake) {
    fd_set writable;
    fd_set failed;
    fd_set woken;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_ZERO(&woken);
    const SOCKET wakeSocket = WakeSocket(wake);
    if (wakeSocket != INVALID_SOCKET) FD_SET(wakeSocket, &woken);
    bool bNeverStarted = false;
    for (uint32_t i = 0; i < nCount && writable.fd_count < FD_SETSIZE; ++i) {
        if (pStates[i] != ConnectState::kPending) continue;
        if (!IsConnecting(pSockets[i])) {
            pStates[i] = ConnectState::kFailed;  // finished in this call, as a poll reports it at once
            bNeverStarted = true;
            continue;
        }
        FD_SET(Native(pSockets[i]), &writable);
        FD_SET(Native(pSockets[i]), &failed);
    }
    if (writable.fd_count == 0 && (bNeverStarted || woken.fd_count == 0)) {
        if (!bNeverStarted) Sleep(static_cast<DWORD>(nTimeoutMs > 0 ? nTimeoutMs : 0));
        return 0;
    }
    timeval limit = Limit(nTimeoutMs);
    fd_set* pWoken = woken.fd_count > 0 ? &woken : nullptr;
    if (select(0, pWoken, writable.fd_count > 0 ? &writable : nullptr, writable.fd_count > 0 ? &failed : nullptr,
               &limit) == SOCKET_ERROR)
        return -1;
    int32_t nConnected = 0;
    for (uint32_t i = 0; i < nCount; ++i) {
        if (pStates[i] != ConnectState::kPending) continue;
        const bool bWritable = FD_ISSET(Native(pSockets[i]), &writable) != 0;
        const bool bFailed = FD_ISSET(Native(pSockets[i]), &failed) != 0;
        if (!bWritable && !bFailed) continue;
        pStates[i] = CheckFinishedConnect(pSockets[i], bWritable, bFailed);
        if (pStates[i] == ConnectState::kConnected) ++nConnected;
    }
    return nConnected;
}

bool IsIPv4AddressText(const char* szAddress) {
    in_addr address{};
    return ParseAddress(szAddress, address);
}

int32_t GetSendTimeout(Socket sock) { return GetTimeOption(sock, SO_SNDTIMEO); }

int32_t GetRecvTimeout(Socket sock) { return GetTimeOption(sock, SO_RCVTIMEO); }

int32_t WaitReadable(Socket sock, int32_t nTimeoutMs) {
    return WaitReadyOrWoken(sock, false, kInvalidWake, nTimeoutMs);
}

int32_t WaitWritable(Socket sock, int32_t nTimeoutMs) { return WaitReadyOrWoken(sock, true, kInvalidWake, nTimeoutMs); }

int32_t SendNoWait(Socket sock, const char* pData, int32_t nLength, int32_t nFlags) {
    if (nLength < 0) {
        WSASetLastError(WSAEINVAL);
        return -1;
    }
    const SendPiece piece{pData, static_cast<uint32_t>(nLength)};
    return SendPiecesNoWait(sock, &piece, 1, nFlags);
}

// A blocked Winsock send does not end at once on a shutdown: take only what
// fits now, and let the caller wait in select with its wake-up.
int32_t SendPiecesWaiting(Socket sock, const SendPiece* pPieces, uint32_t nPieces, int32_t nFlags) {
    return SendPiecesNoWait(sock, pPieces, nPieces, nFlags);
}

void ShutdownSocket(Socket sock) {
    if (sock != kInvalidSocket) shutdown(sock, SD_BOTH);
}

namespace {
// Found at load (Wine's ntdll exports wine_get_version), so the exit asks
// nothing of the loader.
const bool g_bUnderWine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}  // namespace

// Windows closes a dead process's sockets itself; a call into the socket
// provider during the exit is better left out there.
void EndConnectionKeptAfterExit(Socket sock) {
    if (g_bUnderWine) ShutdownSocket(sock);
}

int32_t SendPiecesNoWait(Socket sock, const SendPiece* pPieces, uint32_t nPieces, int32_t nFlags) {
    WSABUF buffers[kMaxSendPieces];
    uint64_t nTotal = 0;
    bool bValid = (nFlags & ~(kMsgOob | kMsgPeek | kMsgDontRoute)) == 0 && nPieces <= kMaxSendPieces &&
                  (pPieces != nullptr || nPieces == 0);
    for (uint32_t i = 0; bValid && i < nPieces; ++i) {
        bValid = pPieces[i].pData != nullptr || pPieces[i].nLength == 0;
        buffers[i].buf = const_cast<char*>(pPieces[i].pData);
        buffers[i].len = pPieces[i].nLength;
        nTotal += pPieces[i].nLength;
    }
    if (!bValid || nTotal > static_cast<uint64_t>(INT32_MAX)) {
        WSASetLastError(WSAEINVAL);
        return -1;
    }
    return WithoutWaiting(sock, [&]() -> int32_t {
        DWORD nSent = 0;
        if (WSASend(Native(sock), buffers, nPieces, &nSent, static_cast<DWORD>(nFlags), nullptr, nullptr) != 0) {
            return -1;
        }
        if (nSent == 0 && nTotal > 0) {
            WSASetLastError(WSAECONNRESET);
            return -1;
        }
        return static_cast<int32_t>(nSent);
    });
}

namespace {

// Bytes known to wait on a blocking socket, asked from the system when none
// are known. 0 also when the socket is readable for its peer's close or an
// error (the receive then reports which); -1 when nothing is there yet.
int64_t WaitingBytes(Socket sock) {
    {
        SocketTable& table = Table();
        std::lock_guard<std::mutex> guard(table.lock);
        auto it = table.waiting.find(sock);
        if (it != table.waiting.end() && it->second > 0) return it->second;
    }
    u_long nWaiting = 0;
    if (ioctlsocket(Native(sock), FIONREAD, &nWaiting) != 0) return 0;
    if (nWaiting == 0) {
        const int32_t nReady = WaitReadyOrWoken(sock, false, kInvalidWake, 0);
        return nReady == 0 ? -1 : 0;
    }
    SocketTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    table.waiting[sock] = static_cast<uint32_t>(nWaiting);
    return nWaiting;
}

void TakeWaiting(Socket sock, int32_t nTaken) {
    SocketTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.waiting.find(sock);
    if (it == table.waiting.end()) return;
    it->second = it->second > static_cast<uint32_t>(nTaken) ? it->second - static_cast<uint32_t>(nTaken) : 0;
}

}  // namespace

int32_t RecvNoWait(Socket sock, char* pBuffer, int32_t nLength, int32_t nFlags) {
    if (nLength <= 0 || pBuffer == nullptr || (nFlags & ~(kMsgOob | kMsgPeek | kMsgDontRoute)) != 0) {
        WSASetLastError(WSAEINVAL);
        return -1;
    }
    // A blocking socket is read only as far as bytes are known to wait (it
    // has one reader at a time, the transport's), or when select says it is
    // readable for a close or an error: the receive then returns at once.
    const bool bBlocking = !IsNonBlockingSocket(sock);
    int32_t nWant = nLength;
    if (bBlocking) {
        const int64_t nWaiting = WaitingBytes(sock);
        if (nWaiting < 0) {
            WSASetLastError(WSAEWOULDBLOCK);
            return -1;
        }
        if (nWaiting > 0 && nWaiting < nWant) nWant = static_cast<int32_t>(nWaiting);
    }
    WSASetLastError(0);
    const int n = recv(Native(sock), pBuffer, nWant, nFlags);
    if (n == SOCKET_ERROR) return -1;
    if (bBlocking && (nFlags & kMsgPeek) == 0) TakeWaiting(sock, n);
    WSASetLastError(0);
    return n;
}

int32_t WaitReadyOrWoken(Socket sock, bool bWrite, WakeHandle wake, int32_t nTimeoutMs) {
    if (sock == kInvalidSocket) {
        WSASetLastError(WSAENOTSOCK);
        return -1;
    }
    fd_set readable;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(Native(sock), bWrite ? &writable : &readable);
    FD_SET(Native(sock), &failed);
    const SOCKET wakeSocket = WakeSocket(wake);
    if (wakeSocket != INVALID_SOCKET) FD_SET(wakeSocket, &readable);
    timeval limit = Limit(nTimeoutMs);
    const int nReady = select(0, &readable, &writable, &failed, &limit);
    if (nReady == SOCKET_ERROR) return -1;
    if (wakeSocket != INVALID_SOCKET && FD_ISSET(wakeSocket, &readable)) return 2;
    return nReady > 0 ? 1 : 0;  // ready, an orderly close or an error: the next call tells which
}

bool IsWouldBlock(int nError) { return nError == WSAEWOULDBLOCK; }

// What a blocking Winsock socket's time limit reports.
void SetTimedOutError() { WSASetLastError(WSAETIMEDOUT); }

void SetAbortedError() { WSASetLastError(WSAECONNABORTED); }

}  // namespace platform
