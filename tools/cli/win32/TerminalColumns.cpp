/*
 * Tells whether a stream is a console and how wide its visible window is, 0 when unknown.
 */
#include <io.h>
#include <windows.h>

#include "TerminalWidth.h"

bool IsTerminal(std::FILE* pStream) { return _isatty(_fileno(pStream)) != 0; }

int TerminalColumns(int nStandardStream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const HANDLE hStream = GetStdHandle(nStandardStream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (!GetConsoleScreenBufferInfo(hStream, &info)) return 0;
    // Both edges are inclusive: Left 0 and Right 79 give 80.
    return info.srWindow.Right - info.srWindow.Left + 1;
}
