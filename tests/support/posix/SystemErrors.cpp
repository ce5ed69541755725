/*
 * Gives the tests the POSIX values for socket errors and other system differences.
 */
#include "support/SystemErrors.h"

#include <csignal>
#include <cerrno>

const int kErrorNotASocket = EBADF;
// A socket call that runs into its SO_RCVTIMEO or SO_SNDTIMEO limit reports EAGAIN, just like a
// non-blocking one.
const int kErrorTimedOut = EAGAIN;
const int kErrorWouldBlock = EAGAIN;
const int kErrorRefused = ECONNREFUSED;
const int kErrorAborted = ECONNABORTED;

bool IsPeerGoneError(int nError) { return nError == EPIPE || nError == ECONNRESET; }

const unsigned kTickStepMs = 1;

const char* const kSystemTextLineEnd = "";

void RestoreDefaultPipeSignal() { std::signal(SIGPIPE, SIG_DFL); }
