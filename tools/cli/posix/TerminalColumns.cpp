/*
 * Tells whether a stream is a terminal and how many columns it has, 0 when unknown.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "TerminalWidth.h"

bool IsTerminal(std::FILE* pStream) { return isatty(fileno(pStream)) != 0; }

int TerminalColumns(int nStandardStream) {
    winsize size{};
    if (ioctl(nStandardStream == 2 ? STDERR_FILENO : STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}
