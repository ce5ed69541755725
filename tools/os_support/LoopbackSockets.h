#pragma once
// The socket calls the loopback peers and clients of the tests and benchmarks
// make, the same on every platform: TCP sockets on 127.0.0.1 as plain
// numbers, -1 for none. (The emulator has a socket class of its own, since it
// serves an address its user gives.)
#include <cstddef>
#include <cstdint>

namespace loopback {

// What Receive and Send return on a non-blocking socket with nothing to move now.
constexpr int64_t kWouldBlock = -2;

// A blocking IPv4 TCP socket, not handed to child processes; -1 on failure.
int OpenTcp();
// Binds to 127.0.0.1 and a free port; false on failure, else the port in nPort.
bool BindAnyPort(int sock, uint16_t& nPort);
bool Listen(int sock, int nBacklog);
// A socket listening on 127.0.0.1 at a free port (in nPort), or -1.
int ListenOnFreePort(int nBacklog, uint16_t& nPort);
// A blocking connection to 127.0.0.1:nPort with TCP_NODELAY (as the library
// sets it), or -1.
int ConnectNoDelay(uint16_t nPort);
// A non-blocking socket whose connect to 127.0.0.1:nPort has begun (it
// completes at once while the listener's queue has room), or -1.
int StartConnect(uint16_t nPort);
// A non-blocking connection to 127.0.0.1:nPort made within nTimeoutMs: 0 with
// the socket in sock, or a negative system error number (errno on POSIX,
// Winsock's on Windows; minus the refused error where nobody listens).
int32_t ConnectWithin(uint16_t nPort, uint32_t nTimeoutMs, int& sock);
// The next waiting connection as a blocking socket, or -1.
int Accept(int sock);
// Up to nTimeoutMs until the socket has data, a close or an error to report.
bool WaitReadable(int sock, int nTimeoutMs);
// Up to nTimeoutMs until a send can take bytes (or fails at once).
bool WaitWritable(int sock, int nTimeoutMs);
// Bytes received (> 0), 0 when the peer closed, kWouldBlock, -1 on failure.
int64_t Receive(int sock, char* pBuffer, size_t nBytes);
// Bytes sent (> 0), kWouldBlock or -1; a closed peer gives -1, never a signal.
int64_t Send(int sock, const char* pBytes, size_t nBytes);
// Sends the end of the stream; receiving goes on.
bool ShutdownSend(int sock);
void Close(int sock);
// Closes so that the other side sees a reset.
void CloseAbortive(int sock);

}  // namespace loopback
