#include <sys/ioctl.h>
#include <unistd.h>

#include "TerminalWidth.h"

int TerminalColumns(int nStandardStream) {
    winsize size{};
    if (ioctl(nStandardStream == 2 ? STDERR_FILENO : STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}
