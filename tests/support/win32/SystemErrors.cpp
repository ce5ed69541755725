/*
 * Gives the tests the Winsock values for socket errors and other system differences; here a
 * timeout and a would-block have separate codes.
 */
#include "support/SystemErrors.h"

#include <winsock2.h>

const int kErrorNotASocket = WSAENOTSOCK;
const int kErrorTimedOut = WSAETIMEDOUT;
const int kErrorWouldBlock = WSAEWOULDBLOCK;
const int kErrorRefused = WSAECONNREFUSED;
const int kErrorAborted = WSAECONNABORTED;

bool IsPeerGoneError(int nError) { return nError == WSAECONNRESET || nError == WSAECONNABORTED; }

const unsigned kTickStepMs = 16;

const char* const kSystemTextLineEnd = "\r\n";

// Windows raises no SIGPIPE, so there is nothing to restore.
void RestoreDefaultPipeSignal() {}
