#include "ConsoleText.h"

#include <windows.h>

#include <cstdlib>

namespace {

UINT g_nConsoleCodePage = 0;  // the console's own, while ours is set

void RestoreConsoleCodePage() {
    if (g_nConsoleCodePage != 0) SetConsoleOutputCP(g_nConsoleCodePage);
}

}  // namespace

void PrepareConsoleText() {
    const UINT nCodePage = GetConsoleOutputCP();  // 0 without a console
    if (nCodePage == 0 || nCodePage == CP_UTF8) return;
    if (SetConsoleOutputCP(CP_UTF8) == 0) return;
    g_nConsoleCodePage = nCodePage;
    std::atexit(RestoreConsoleCodePage);
}
