#pragma once
// The few socket calls the loopback peers of the tests and benchmarks make, the
// same on every platform: TCP sockets on 127.0.0.1 as plain numbers, -1 for none.
#include <cstddef>
#include <cstdint>

namespace loopback {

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
// The next waiting connection as a blocking socket, or -1.
int Accept(int sock);
// Up to nTimeoutMs until the socket has data, a close or an error to report.
bool WaitReadable(int sock, int nTimeoutMs);
// Bytes received (> 0), 0 when the peer closed, -1 on failure.
int64_t Receive(int sock, char* pBuffer, size_t nBytes);
// Bytes sent (> 0) or -1; a closed peer gives -1, never a signal.
int64_t Send(int sock, const char* pBytes, size_t nBytes);
void Close(int sock);
// Closes so that the other side sees a reset.
void CloseAbortive(int sock);

}  // namespace loopback
