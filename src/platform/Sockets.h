#pragma once
// TCP client sockets: creation, options, non-blocking connects, waits, sends
// and receives. Socket numbers are plain integers; -1 is the invalid value.
// Failures return -1 (or the invalid socket) and leave the reason in the
// calling thread's last socket error.
// On Windows these are Winsock's sockets and error numbers; a SOCKET is as
// wide as a pointer, so the 64-bit build's socket numbers are 64-bit. Logs
// print them as int: socket handle values fit 32 bits on 64-bit Windows too.
#include <cstdint>

namespace platform {

#if defined(_WIN64)
using Socket = intptr_t;
#else
using Socket = int;
#endif
constexpr Socket kInvalidSocket = -1;

// Send and receive flags, with the same values on every platform.
constexpr int32_t kMsgOob = 1;
constexpr int32_t kMsgPeek = 2;
constexpr int32_t kMsgDontRoute = 4;

// Process-wide start and stop of the socket library (empty where sockets need none).
void StartSocketLibrary();
void StopSocketLibrary();

// The calling thread's last socket error number; 0 when none.
int GetLastSocketError();
// Sets the last socket error to "invalid argument", for calls refused before the system sees them.
void SetInvalidArgumentError();
void ClearLastSocketError();

// An IPv4 stream socket for TCP, or kInvalidSocket.
Socket CreateTcpSocket();
// 0 or -1.
int32_t CloseSocket(Socket sock);

// Socket options; each returns 0 or -1.
int32_t SetOobInline(Socket sock, bool bOn);
int32_t SetNoDelay(Socket sock, bool bOn);
int32_t SetSendTimeout(Socket sock, int32_t nMilliseconds);  // 0: no limit
int32_t SetRecvTimeout(Socket sock, int32_t nMilliseconds);  // 0: no limit
int32_t SetNonBlocking(Socket sock, bool bOn);

// Starts a connection to the dotted-decimal IPv4 address and port. On a
// non-blocking socket the attempt normally goes on after the call returns
// (-1 with the "in progress" error). A null or malformed address starts
// nothing (-1, invalid argument): the socket then never becomes connected.
int32_t StartConnect(Socket sock, const char* szAddress, uint16_t nPort);

enum class ConnectState : uint8_t {
    kPending,    // the attempt has not finished
    kConnected,  // writable with no pending socket error
    kFailed,     // refused, reset, unreachable or never started; never connects
};

// True when the text is an IPv4 address the connect calls take (dotted decimal).
bool IsIPv4AddressText(const char* szAddress);

// The socket's send and receive time limits in milliseconds: 0 none, -1 failure.
int32_t GetSendTimeout(Socket sock);
int32_t GetRecvTimeout(Socket sock);

// Waits up to nTimeoutMs until the socket has data to read, an orderly close
// or an error to report: 1 ready, 0 time limit passed, -1 failure.
int32_t WaitReadable(Socket sock, int32_t nTimeoutMs);
// Waits up to nTimeoutMs until the socket takes more bytes or has an error to
// report: 1 ready, 0 time limit passed, -1 failure.
int32_t WaitWritable(Socket sock, int32_t nTimeoutMs);

// Bytes to send, one piece of a message gathered from several.
struct SendPiece {
    const char* pData;
    uint32_t nLength;
};
// Pieces one gathered send takes at most.
constexpr uint32_t kMaxSendPieces = 8;

// One send of what fits now, never waiting: the count taken (at least 1 when
// nLength > 0), or -1; IsWouldBlock tells "nothing fits now" from a failure.
// A closed peer gives an error, never a signal.
int32_t SendNoWait(Socket sock, const char* pData, int32_t nLength, int32_t nFlags);
// The same for the pieces in order, as one write (at most kMaxSendPieces
// pieces, INT32_MAX bytes in all).
int32_t SendPiecesNoWait(Socket sock, const SendPiece* pPieces, uint32_t nPieces, int32_t nFlags);

// The same, but when nothing fits it waits for room in the system, up to the
// socket's send time limit for this call, and takes what fits then: the count,
// or -1 (IsWouldBlock: the limit passed). Cheaper than a wait and a retry where
// the system can do it (POSIX); where it cannot end such a wait at once on
// ShutdownSocket (Winsock), it waits for nothing and is SendPiecesNoWait.
int32_t SendPiecesWaiting(Socket sock, const SendPiece* pPieces, uint32_t nPieces, int32_t nFlags);

// Ends at once every send and receive blocked on the socket, and fails later
// ones; the socket stays to be closed.
void ShutdownSocket(Socket sock);

// At a process exit, once every other thread is dead: lets the peer see the
// connection end where the system may keep the socket open after the process
// (Wine's server can keep one a killed thread waited on: it is shut down
// there). Elsewhere the system closes it, and nothing is done. Waits for
// nothing, takes no lock.
void EndConnectionKeptAfterExit(Socket sock);

// One receive of what is there now, never waiting: the count received (at
// least 1), 0 when the peer closed in order (the last socket error is then 0),
// or -1; IsWouldBlock tells "nothing there yet" from a failure.
int32_t RecvNoWait(Socket sock, char* pBuffer, int32_t nLength, int32_t nFlags);

// A wake-up that a socket wait watches beside its socket: signalled, it ends
// the wait at once and keeps ending waits until cleared.
using WakeHandle = Socket;
constexpr WakeHandle kInvalidWake = -1;
WakeHandle CreateWake();  // kInvalidWake when the system has none to give
void CloseWake(WakeHandle wake);
void SignalWake(WakeHandle wake);
void ClearWake(WakeHandle wake);

// Waits up to nTimeoutMs until one of the pending sockets finishes its
// connection attempt, or the wake-up is signalled, and updates the states of
// those that finished. Sockets not pending are not watched; when none is
// pending the call waits the whole time for the wake-up alone, so a loop
// around it never spins. Returns the number of sockets that became connected,
// 0 when none did, -1 when the wait itself failed. An invalid wake-up is not watched.
int32_t WaitForConnects(const Socket* pSockets, ConnectState* pStates, uint32_t nCount, int32_t nTimeoutMs,
                        WakeHandle wake = kInvalidWake);

// Waits up to nTimeoutMs until the socket is ready to read (bWrite false) or
// to write (bWrite true), or the wake-up is signalled: 1 ready, 2 woken, 0
// time limit passed, -1 failure. An invalid wake-up is not watched.
int32_t WaitReadyOrWoken(Socket sock, bool bWrite, WakeHandle wake, int32_t nTimeoutMs);

// Whether the error number means that a no-wait call found nothing to do.
bool IsWouldBlock(int nError);
// Sets the last socket error a send or receive time limit gives.
void SetTimedOutError();
// Sets the last socket error of a wait ended because the connection closes.
void SetAbortedError();

}  // namespace platform
