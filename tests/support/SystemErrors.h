#pragma once
// The platform's error numbers that tests expect, by meaning: errno values on
// POSIX, Winsock's on Windows (as GetLastSocketError gives them), and what
// else a test must know of the system's ways.

// A call on a socket that is not open (EBADF; WSAENOTSOCK).
extern const int kErrorNotASocket;
// A send or receive time limit ran out (EAGAIN; WSAETIMEDOUT).
extern const int kErrorTimedOut;
// Nothing to do now on a no-wait call (EAGAIN; WSAEWOULDBLOCK).
extern const int kErrorWouldBlock;
// The peer refused the connection (ECONNREFUSED; WSAECONNREFUSED).
extern const int kErrorRefused;
// A wait ended because the connection closes (ECONNABORTED; WSAECONNABORTED).
extern const int kErrorAborted;
// A send to a peer that has gone (EPIPE or ECONNRESET; WSAECONNRESET or WSAECONNABORTED).
bool IsPeerGoneError(int nError);

// The steps GetTickCount advances in: 1 ms on POSIX, about 16 ms on Windows
// (under Wine too), so a tick difference may fall short of a sleep by that much.
extern const unsigned kTickStepMs;

// How the system's error texts end: "" on POSIX, the line break on Windows.
extern const char* const kSystemTextLineEnd;

// A send to a closed peer raises no signal that ends the test process: on
// POSIX the default action of SIGPIPE is restored, which would end it if the
// layer let the signal through; Windows has no such signal.
void RestoreDefaultPipeSignal();
