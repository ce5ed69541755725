#pragma once
// The operating system's message text for an error number.
#include <string>

namespace platform {

// Text for a system error number, without a trailing line break on POSIX;
// an empty text when the system has none.
std::string SystemErrorText(int nErrorNumber);

// The calling thread's last system error number (errno on POSIX).
int GetLastError();

}  // namespace platform
